// Schema fixtures for the importer tests, written for these tests.

export const PRISMA_APP = `// An auth-and-content app.
generator client {
  provider = "prisma-client-js"
}

datasource db {
  provider = "postgresql"
  url      = env("DATABASE_URL")
}

enum Role {
  USER
  ADMIN
}

model User {
  id            String    @id @default(cuid())
  email         String    @unique
  name          String?
  role          Role      @default(USER)
  createdAt     DateTime  @default(now()) @map("created_at")
  accounts      Account[]
  sessions      Session[]
  posts         Post[]    @relation("authored")
  edited        Post[]    @relation("edited") // a second relation to Post
  profile       Profile?
  manager       User?     @relation("reports", fields: [managerId], references: [id])
  managerId     String?
  reports       User[]    @relation("reports")

  @@map("users")
}

model Account {
  id                String  @id @default(cuid())
  userId            String  @map("user_id")
  provider          String
  providerAccountId String
  refresh_token     String? @db.Text
  user              User    @relation(fields: [userId], references: [id], onDelete: Cascade)

  @@unique([provider, providerAccountId])
  @@index([userId])
}

model Session {
  id           String   @id @default(cuid())
  sessionToken String   @unique
  userId       String
  expires      DateTime
  user         User     @relation(fields: [userId], references: [id], onDelete: Cascade)
}

model Profile {
  id     Int     @id @default(autoincrement())
  bio    String? @db.Text
  avatar Bytes?
  user   User    @relation(fields: [userId], references: [id])
  userId String  @unique
}

model Post {
  id        Int      @id @default(autoincrement())
  title     String   @db.VarChar(200)
  body      String   @db.Text
  published Boolean  @default(false)
  rating    Float?
  price     Decimal?
  views     BigInt   @default(0)
  meta      Json?
  tags      Tag[]
  author    User     @relation("authored", fields: [authorId], references: [id])
  authorId  String
  editor    User?    @relation("edited", fields: [editorId], references: [id], onDelete: SetNull)
  editorId  String?
  labels    String[]
}

model Tag {
  id    Int    @id @default(autoincrement())
  label String @unique
  posts Post[]
}
`;

/** The same models with the file order reversed, so every back-reference is declared first. */
export const PRISMA_APP_REVERSED = (() => {
  const head = PRISMA_APP.slice(0, PRISMA_APP.indexOf('model User'));
  const models = PRISMA_APP.slice(head.length).split(/\n(?=model )/);
  return head + models.reverse().join('\n') + '\n';
})();

export function prismaMany(n: number): string {
  const out = ['datasource db {\n  provider = "sqlite"\n  url = "file:dev.db"\n}\n'];
  for (let i = 0; i < n; i++) {
    const next = (i + 1) % n;
    out.push(`model M${i} {
  id       Int      @id @default(autoincrement())
  name     String   @unique
  note     String?
  at       DateTime @default(now())
  parentId Int?
  parent   M${next}? @relation("r${i}", fields: [parentId], references: [id])
  children M${(i + n - 1) % n}[] @relation("r${(i + n - 1) % n}")
}
`);
  }
  return out.join('\n');
}

export const DRIZZLE_APP = `import { relations } from 'drizzle-orm';
import { boolean, integer, jsonb, pgTable, primaryKey, serial, text, timestamp, uuid, varchar } from 'drizzle-orm/pg-core';

// The user's table (apostrophe on purpose).
export const users = pgTable('users', {
  id: uuid('id').primaryKey().defaultRandom(),
  email: varchar('email', { length: 255 }).notNull().unique(), // who's this (x, y)
  /* a block comment, with a comma, and it's quoted */
  name: text('name'),
  isAdmin: boolean('is_admin').notNull().default(false),
  createdAt: timestamp('created_at').notNull().defaultNow(),
});

export const posts = pgTable('posts', {
  id: serial('id').primaryKey(),
  title: text('title').notNull(),
  // the author's id (a user's, see users.id)
  authorId: uuid('author_id').notNull().references(() => users.id, { onDelete: 'cascade' }),
  meta: jsonb('meta'),
  views: integer('views').default(0),
});

export const categories = pgTable('categories', {
  id: serial('id').primaryKey(),
  label: varchar('label', { length: 80 }).notNull(),
});

export const postCategories = pgTable(
  'post_categories',
  {
    postId: integer('post_id').notNull().references(() => posts.id),
    categoryId: integer('category_id').notNull().references(() => categories.id),
  },
  (t) => [primaryKey({ columns: [t.postId, t.categoryId] })],
);

export const usersRelations = relations(users, ({ many }) => ({
  posts: many(posts),
}));

export const categoriesRelations = relations(categories, ({ many }) => ({
  links: many(postCategories),
}));
`;
