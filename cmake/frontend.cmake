# The web front end, built by Vite and embedded in the program as Brotli-compressed data.
# The build reruns whenever a file under web/ changes.
set(PELMAR_CHAT_BASE_URL "https://pelmar.example" CACHE STRING
  "Built-in base URL of the chat service: an https URL without a trailing slash")
if(NOT PELMAR_CHAT_BASE_URL MATCHES "^https://[^/]+(/.*[^/])?$")
  message(FATAL_ERROR "PELMAR_CHAT_BASE_URL must be an https URL without a trailing slash, not '${PELMAR_CHAT_BASE_URL}'")
endif()

# Rewritten only when the value changes, so a new base URL rebuilds the front end.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/chat-base-url.txt CONTENT "${PELMAR_CHAT_BASE_URL}\n")

set(PELMAR_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(PELMAR_WEB_DIST ${PROJECT_BINARY_DIR}/web-dist)
file(GLOB_RECURSE PELMAR_WEB_SOURCES CONFIGURE_DEPENDS
  ${PELMAR_WEB_DIR}/app/* ${PELMAR_WEB_DIR}/core/* ${PELMAR_WEB_DIR}/chat/* ${PELMAR_WEB_DIR}/settings/* ${PELMAR_WEB_DIR}/public/*)
list(APPEND PELMAR_WEB_SOURCES
  ${PELMAR_WEB_DIR}/index.html ${PELMAR_WEB_DIR}/package.json ${PELMAR_WEB_DIR}/package-lock.json
  ${PELMAR_WEB_DIR}/vite.config.ts ${PELMAR_WEB_DIR}/tsconfig.json ${PELMAR_WEB_DIR}/globals.d.ts
  ${PROJECT_SOURCE_DIR}/tools/build-web.sh ${PROJECT_BINARY_DIR}/chat-base-url.txt)

add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/web-dist.stamp
  COMMAND ${CMAKE_COMMAND} -E env PELMAR_CHAT_BASE_URL=${PELMAR_CHAT_BASE_URL}
          bash ${PROJECT_SOURCE_DIR}/tools/build-web.sh ${PELMAR_WEB_DIST}
  COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/web-dist.stamp
  DEPENDS ${PELMAR_WEB_SOURCES}
  COMMENT "Building the front end"
  VERBATIM)

add_executable(embed_assets ${PROJECT_SOURCE_DIR}/tools/embed-assets/embed_assets.cpp)
target_include_directories(embed_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

set(PELMAR_EMBEDDED_ASSETS_CPP ${PROJECT_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${PELMAR_EMBEDDED_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
  COMMAND embed_assets ${PELMAR_WEB_DIST} ${PELMAR_EMBEDDED_ASSETS_CPP}
  DEPENDS ${PROJECT_BINARY_DIR}/web-dist.stamp embed_assets
  COMMENT "Embedding the front end"
  VERBATIM)

# The generated table only; the lookup over it lives in pelmar_core (src/lib/frontend_assets.cpp).
add_library(pelmar_web_assets STATIC ${PELMAR_EMBEDDED_ASSETS_CPP})
target_include_directories(pelmar_web_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
