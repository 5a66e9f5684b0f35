// Python model fixtures for the importer tests, written for these tests.

export const SQLA_CLASSIC = `from sqlalchemy import Boolean, Column, DateTime, ForeignKey, Integer, Numeric, String, Table, Text, JSON
from sqlalchemy.orm import declarative_base, relationship

Base = declarative_base()

post_tags = Table(
    "post_tags",
    Base.metadata,
    Column("post_id", ForeignKey("posts.id"), primary_key=True),
    Column("tag_id", ForeignKey("tags.id"), primary_key=True),
)


class User(Base):
    __tablename__ = "users"
    id = Column(Integer, primary_key=True)
    email = Column(String(120), unique=True, nullable=False)  # login name
    bio = Column(Text)
    is_active = Column(Boolean, nullable=False, default=True)
    posts = relationship("Post", back_populates="author")


class Post(Base):
    __tablename__ = "posts"
    id = Column(Integer, primary_key=True)
    title = Column(String(200), nullable=False)
    price = Column(Numeric(10, 2))
    meta = Column(JSON)
    created_at = Column(DateTime)
    author_id = Column(Integer, ForeignKey("users.id"), nullable=False)
    author = relationship("User", back_populates="posts")
    tags = relationship("Tag", secondary=post_tags)


class Tag(Base):
    __tablename__ = "tags"
    id = Column(Integer, primary_key=True)
    label = Column(String(50), unique=True)
`;

export const SQLA_FLASK = `from flask_sqlalchemy import SQLAlchemy

db = SQLAlchemy()


class Author(db.Model):
    id = db.Column(db.Integer, primary_key=True)
    name = db.Column(db.String(80), nullable=False)
    books = db.relationship("Book", backref="author", lazy=True)


class Book(db.Model):
    __tablename__ = "book"
    id = db.Column(db.Integer, primary_key=True)
    title = db.Column(db.Unicode(200), unique=True)
    pages = db.Column(db.SmallInteger)
    author_id = db.Column(db.Integer, db.ForeignKey("author.id"))
`;

export const SQLA_DECLARATIVE_20 = `from sqlalchemy import ForeignKey, String
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship


class Base(DeclarativeBase):
    pass


class Team(Base):
    __tablename__ = "team"
    id: Mapped[int] = mapped_column(primary_key=True)
    name = mapped_column(String(30), nullable=False)
    members = relationship("Member", back_populates="team")


class Member(Base):
    __tablename__ = "member"
    id: Mapped[int] = mapped_column(primary_key=True)
    team_id = mapped_column(ForeignKey("team.id"))
    team = relationship("Team", back_populates="members", uselist=False)
`;

export const SQLMODEL_TABLES = `from typing import List, Optional
from sqlmodel import Field, Relationship, SQLModel


class Team(SQLModel, table=True):
    id: Optional[int] = Field(default=None, primary_key=True)
    name: str = Field(index=True)
    headquarters: str
    heroes: List["Hero"] = Relationship(back_populates="team")


class Hero(SQLModel, table=True):
    id: Optional[int] = Field(default=None, primary_key=True)
    name: str = Field(unique=True)
    age: int | None = None
    team_id: Optional[int] = Field(default=None, foreign_key="team.id")
    team: Optional[Team] = Relationship(back_populates="heroes")
`;

export const DJANGO_CATALOG: Record<string, string> = {
  'manage.py': '#!/usr/bin/env python\nimport sys\n',
  'library/__init__.py': '',
  'library/settings.py': 'SECRET_KEY = "x"\n',
  'catalog/__init__.py': '',
  'catalog/models.py': `import uuid

from django.conf import settings
from django.db import models


class Genre(models.Model):
    name = models.CharField(max_length=200, unique=True)  # e.g. "Science Fiction"

    def __str__(self):
        return self.name


class Author(models.Model):
    first_name = models.CharField(max_length=100)
    last_name = models.CharField(max_length=100)
    date_of_birth = models.DateField(null=True, blank=True)
    website = models.URLField(null=True)

    class Meta:
        ordering = ["last_name"]


class Book(models.Model):
    title = models.CharField(max_length=200)
    author = models.ForeignKey("Author", on_delete=models.SET_NULL, null=True)
    summary = models.TextField(max_length=1000)
    isbn = models.CharField("ISBN", max_length=13, unique=True)
    genre = models.ManyToManyField(Genre, help_text="Select a genre")
    pages = models.PositiveIntegerField(default=0)
    price = models.DecimalField(max_digits=6, decimal_places=2)
    extra = models.JSONField(default=dict)


class BookInstance(models.Model):
    id = models.UUIDField(primary_key=True, default=uuid.uuid4)
    book = models.ForeignKey("catalog.Book", on_delete=models.RESTRICT, null=True)
    imprint = models.CharField(max_length=200)
    due_back = models.DateTimeField(null=True, blank=True)
    borrower = models.ForeignKey(settings.AUTH_USER_MODEL, on_delete=models.SET_NULL, null=True, blank=True)
    is_reserved = models.BooleanField(default=False)
`,
  'members/__init__.py': '',
  'members/models.py': `from django.db import models


class Member(models.Model):
    email = models.EmailField(unique=True)
    favourite = models.OneToOneField("catalog.Author", on_delete=models.CASCADE)
    sponsor = models.ForeignKey("self", on_delete=models.CASCADE, null=True)
`,
  'tests/models.py': 'from django.db import models\n\n\nclass Ignored(models.Model):\n    x = models.IntegerField()\n',
};

export const DJANGO_NESTED: Record<string, string> = {
  'manage.py': '',
  'project/__init__.py': '',
  'project/apps/__init__.py': '',
  'project/apps/shop/__init__.py': '',
  'project/apps/shop/models.py':
    'from django.db import models\n\n\nclass Item(models.Model):\n    name = models.CharField(max_length=10)\n',
};

export const PYDANTIC_SERVICES: Record<string, string> = {
  'services/users/app/schemas/user.py': `from datetime import datetime
from typing import Dict, List, Optional
from uuid import UUID

from pydantic import BaseModel


class UserCreate(BaseModel):
    """Payload of the sign-up form."""

    email: str
    name: Optional[str] = None
    tags: List[str] = []


class UserResponse(BaseModel):
    id: UUID
    email: str
    created_at: datetime
    settings: Dict[str, str] = {}
    score: float = 0.0
    active: bool = True

    class Config:
        orm_mode = True
`,
  'services/orders/app/schemas/order.py': `from typing import List, Optional

import pydantic


class OrderOut(pydantic.BaseModel):
    """An order as the API returns it.

    Several lines of prose here.
    """

    id: str
    user_id: str  # the buyer
    items: List[str]
    note: Optional[str] = None
    total: int

    def label(self) -> str:
        return self.id
`,
  'services/orders/app/schemas/__init__.py': '',
  'services/orders/app/schemas/test_order.py':
    'from pydantic import BaseModel\n\n\nclass Nope(BaseModel):\n    x: int\n',
};
