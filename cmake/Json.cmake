# nlohmann-json (Debian's nlohmann-json3-dev, header only): the JSON of korvane-cli's
# event lines and journal. Natively through its CMake package; the cross build, which
# looks for headers only below its own root, gets a copy of the headers in the build
# tree (as GoogleTest's sources are built there from /usr/src). Either way the target
# is nlohmann_json::nlohmann_json.

if(CMAKE_CROSSCOMPILING)
  set(KORVANE_JSON_INCLUDE /usr/include CACHE PATH "The folder that holds nlohmann/json.hpp, for a cross build")
  if(NOT EXISTS ${KORVANE_JSON_INCLUDE}/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp is not in ${KORVANE_JSON_INCLUDE} (Debian: nlohmann-json3-dev)")
  endif()
  set(json_copy ${CMAKE_BINARY_DIR}/third_party/include)
  file(COPY ${KORVANE_JSON_INCLUDE}/nlohmann DESTINATION ${json_copy})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${json_copy})
else()
  find_package(nlohmann_json 3.11 REQUIRED)
endif()
