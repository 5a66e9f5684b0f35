# Reads model files with the real libraries (Django 3.2, SQLAlchemy 1.4, Flask-SQLAlchemy,
# Pydantic 1.10) and prints what they hold as JSON, for the importer tests to compare against.
import importlib.util
import json
import sys


def load(path, name):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


def sqlalchemy_models(path):
    module = load(path, "oracle_models")
    out = []
    for name, cls in list(vars(module).items()):
        mapper = getattr(cls, "__mapper__", None)
        if not isinstance(cls, type) or mapper is None or cls.__module__ != "oracle_models":
            continue
        table = cls.__table__
        columns = []
        for col in table.columns:
            fks = [fk.column.table.name for fk in col.foreign_keys]
            columns.append({
                "name": col.key, "type": type(col.type).__name__, "primary": bool(col.primary_key),
                "unique": bool(col.unique), "nullable": bool(col.nullable), "fk": fks[0] if fks else None,
            })
        rels = [{"target": r.mapper.class_.__name__, "uselist": bool(r.uselist)} for r in mapper.relationships]
        out.append({"name": name, "table": table.name, "columns": columns, "relationships": rels})
    return out


def django_models(root, apps):
    sys.path.insert(0, root)
    import django
    from django.conf import settings
    settings.configure(
        INSTALLED_APPS=["django.contrib.contenttypes", "django.contrib.auth", *apps],
        DATABASES={}, DEFAULT_AUTO_FIELD="django.db.models.AutoField",
    )
    django.setup()
    from django.apps import apps as registry
    out = []
    for app in apps:
        for model in registry.get_app_config(app).get_models():
            fields = []
            for f in model._meta.get_fields():
                if f.auto_created and not f.concrete:
                    continue
                kind = "many_to_many" if f.many_to_many else "one_to_one" if f.one_to_one else "one_to_many" if f.many_to_one else None
                fields.append({
                    "name": f.name, "internal": f.get_internal_type(), "null": bool(f.null), "unique": bool(f.unique),
                    "primary": bool(f.primary_key), "auto": bool(f.auto_created), "kind": kind,
                    "related": f.related_model.__name__ if kind else None,
                    "relatedApp": f.related_model._meta.app_label if kind else None,
                })
            out.append({"name": model.__name__, "fields": fields})
    return out


def pydantic_models(paths):
    import pydantic
    import typing
    out = []
    for i, path in enumerate(paths):
        name = f"oracle_schemas_{i}"
        module = load(path, name)
        for cname, cls in list(vars(module).items()):
            if not (isinstance(cls, type) and issubclass(cls, pydantic.BaseModel) and cls.__module__ == name):
                continue
            fields = []
            for fname, f in cls.__fields__.items():
                t = f.outer_type_
                origin = typing.get_origin(t)
                kind = "json" if origin in (list, dict, typing.List, typing.Dict) or t in (list, dict, typing.Any) else getattr(t, "__name__", str(t))
                fields.append({"name": fname, "kind": kind, "nullable": bool(f.allow_none)})
            out.append({"name": cname, "fields": fields})
    return out


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "sqlalchemy":
        result = sqlalchemy_models(sys.argv[2])
    elif what == "django":
        result = django_models(sys.argv[2], sys.argv[3:])
    else:
        result = pydantic_models(sys.argv[2:])
    print(json.dumps(result))
