# Third-party libraries. Every target links the imported targets named here.
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(Protobuf REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

if(NOT TARGET orvane::zstd)
  find_path(ZSTD_INCLUDE_DIR zstd.h REQUIRED)
  find_library(ZSTD_LIBRARY NAMES zstd REQUIRED)
  add_library(orvane::zstd UNKNOWN IMPORTED)
  set_target_properties(orvane::zstd PROPERTIES IMPORTED_LOCATION ${ZSTD_LIBRARY}
                        INTERFACE_INCLUDE_DIRECTORIES ${ZSTD_INCLUDE_DIR})
endif()
if(NOT TARGET orvane::snappy)
  find_path(SNAPPY_INCLUDE_DIR snappy.h REQUIRED)
  find_library(SNAPPY_LIBRARY NAMES snappy REQUIRED)
  add_library(orvane::snappy UNKNOWN IMPORTED)
  set_target_properties(orvane::snappy PROPERTIES IMPORTED_LOCATION ${SNAPPY_LIBRARY}
                        INTERFACE_INCLUDE_DIRECTORIES ${SNAPPY_INCLUDE_DIR})
endif()
if(NOT TARGET orvane::re2)
  find_path(RE2_INCLUDE_DIR re2/re2.h REQUIRED)
  find_library(RE2_LIBRARY NAMES re2 REQUIRED)
  add_library(orvane::re2 UNKNOWN IMPORTED)
  set_target_properties(orvane::re2 PROPERTIES IMPORTED_LOCATION ${RE2_LIBRARY}
                        INTERFACE_INCLUDE_DIRECTORIES ${RE2_INCLUDE_DIR})
endif()
