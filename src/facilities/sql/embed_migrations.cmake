# cmake -DMIGRATIONS_DIR=... -DOUT=... -P embed_migrations.cmake
# Writes a C++ source holding every migrations/NNNN_description.sql file, in version order.
file(GLOB files ${MIGRATIONS_DIR}/*.sql)
list(SORT files)
set(entries "")
foreach(f IN LISTS files)
  get_filename_component(name ${f} NAME)
  if(NOT name MATCHES "^([0-9]+)_([a-z0-9_]+)\\.sql$")
    message(FATAL_ERROR "migration file ${name} is not named NNNN_description.sql")
  endif()
  set(description "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^0+([0-9])" "\\1" version "${CMAKE_MATCH_1}")
  file(READ ${f} sql)
  string(FIND "${sql}" ")ostrel_sql\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "migration file ${name} holds the raw string delimiter")
  endif()
  string(APPEND entries "      {${version}, \"${description}\", R\"ostrel_sql(${sql})ostrel_sql\"},\n")
endforeach()

set(content "// Generated from migrations/ by embed_migrations.cmake; do not edit.
#include \"facilities/sql/migrations.h\"

namespace ostrel::facilities::sql {

const std::vector<Migration>& builtin_migrations() {
  static const std::vector<Migration> migrations = {
${entries}  };
  return migrations;
}

}  // namespace ostrel::facilities::sql
")
file(WRITE ${OUT} "${content}")
