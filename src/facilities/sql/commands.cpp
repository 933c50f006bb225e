#include "facilities/sql/commands.h"

#include "bus/args.h"

namespace ostrel::facilities::sql {
namespace {

using bus::Args;
using bus::CallContext;
using bus::Runs;

// "values" may be left out; when given it must be a list.
Result<Json> read_values(const std::string& command, const std::string& key,
                         const std::optional<Json>& values) {
  if (!values) return Json::array();
  if (!values->is_array()) {
    return fail(bus::invalid_args_error(
        command, key,
        "invalid type: " + bus::describe_unexpected(*values) + ", expected a sequence"));
  }
  return *values;
}

Result<std::vector<Query>> read_statements(const std::string& command, const Json& statements) {
  const auto invalid = [&command](const std::string& reason) {
    return fail(bus::invalid_args_error(command, "statements", reason));
  };
  if (!statements.is_array()) {
    return invalid("invalid type: " + bus::describe_unexpected(statements) +
                   ", expected a sequence");
  }
  std::vector<Query> queries;
  queries.reserve(statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const Json& item = statements[i];
    const std::string where = "statement " + std::to_string(i + 1) + ": ";
    if (!item.is_object()) {
      return invalid(where + "invalid type: " + bus::describe_unexpected(item) +
                     ", expected a map with query and values");
    }
    auto query = item.find("query");
    if (query == item.end() || !query->is_string()) {
      return invalid(where + "query must be a string");
    }
    auto values = item.find("values");
    if (values != item.end() && !values->is_null() && !values->is_array()) {
      return invalid(where + "values must be a list");
    }
    queries.push_back(Query{query->get<std::string>(),
                            values == item.end() || values->is_null() ? Json::array() : *values});
  }
  return queries;
}

}  // namespace

Json change_json(const Change& change) {
  return Json{{"rowsAffected", change.rows_affected}, {"lastInsertId", change.last_insert_id}};
}

void register_sql_commands(bus::CommandTable& table, SqlFacility& facility) {
  const auto app = bus::kAppWindows;
  table.add("sql.load", Runs::background, app,
            [&facility](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              const auto db = args.required<std::string>("db");
              if (!args.ok()) return args.error();
              auto loaded = facility.load(db);
              if (!loaded) return loaded.take_error();
              return Json(*loaded);
            });
  table.add("sql.execute", Runs::background, app,
            [&facility](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              const auto db = args.required<std::string>("db");
              const auto query = args.required<std::string>("query");
              const auto raw_values = args.optional<Json>("values");
              if (!args.ok()) return args.error();
              auto values = read_values(c.command, "values", raw_values);
              if (!values) return values.take_error();
              auto change = facility.execute(db, query, *values);
              if (!change) return change.take_error();
              return change_json(*change);
            });
  table.add("sql.select", Runs::background, app,
            [&facility](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              const auto db = args.required<std::string>("db");
              const auto query = args.required<std::string>("query");
              const auto raw_values = args.optional<Json>("values");
              const bool columnar = args.optional<bool>("columnar").value_or(false);
              if (!args.ok()) return args.error();
              auto values = read_values(c.command, "values", raw_values);
              if (!values) return values.take_error();
              return facility.select(db, query, *values,
                                     columnar ? RowShape::columns : RowShape::objects);
            });
  table.add("sql.batch", Runs::background, app,
            [&facility](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              const auto db = args.required<std::string>("db");
              const auto statements = args.required<Json>("statements");
              if (!args.ok()) return args.error();
              auto queries = read_statements(c.command, statements);
              if (!queries) return queries.take_error();
              auto changes = facility.batch(db, *queries);
              if (!changes) return changes.take_error();
              Json list = Json::array();
              for (const Change& change : *changes) list.push_back(change_json(change));
              return list;
            });
  table.add("sql.close", Runs::background, app,
            [&facility](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              const auto db = args.optional<std::string>("db");
              if (!args.ok()) return args.error();
              return Json(facility.close(db));
            });
}

}  // namespace ostrel::facilities::sql
