#pragma once
// Bus rows of the SQL access facility, callable by the overlay and the dashboard; all run on
// the background pool (SQLite blocks):
//   sql.load    {db}                      -> db
//   sql.execute {db, query, values?}      -> {rowsAffected, lastInsertId}
//   sql.select  {db, query, values?}      -> [{column: value, ...}, ...]
//   sql.select  {db, query, values?, columnar: true}
//                                         -> {columns: [name, ...], rows: [[value, ...], ...]}
//   sql.batch   {db, statements: [{query, values?}, ...]} -> [{rowsAffected, lastInsertId}, ...]
//   sql.close   {db?}                     -> true when a loaded database was closed

#include "bus/command.h"
#include "facilities/sql/facility.h"

namespace ostrel::facilities::sql {

// `facility` outlives the table's use.
void register_sql_commands(bus::CommandTable& table, SqlFacility& facility);

Json change_json(const Change& change);

}  // namespace ostrel::facilities::sql
