# The front end embedded into the program: a host tool compresses every file under
# frontend/dist with Brotli and decodes the window icon, and the generated assembly
# pulls the results in with .incbin (the compiler has no #embed).
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)

add_executable(vantor_embed_frontend "${PROJECT_SOURCE_DIR}/tools/embed_frontend.cpp")
target_link_libraries(vantor_embed_frontend PRIVATE PkgConfig::BROTLIENC PkgConfig::LIBPNG OpenSSL::Crypto)

set(VANTOR_FRONTEND_DIST "${PROJECT_SOURCE_DIR}/frontend/dist")
# The bundle is built by npm, not by CMake: say so rather than embed an empty front end.
if(NOT EXISTS "${VANTOR_FRONTEND_DIST}/index.html")
  message(FATAL_ERROR
    "The front end is not built: ${VANTOR_FRONTEND_DIST}/index.html is missing. "
    "Run scripts/build, which builds it (npm run build in frontend/) before the program.")
endif()
set(VANTOR_WINDOW_ICON "${PROJECT_SOURCE_DIR}/frontend/icon.png")
set(VANTOR_FRONTEND_OUT "${CMAKE_BINARY_DIR}/generated/frontend")
file(GLOB_RECURSE VANTOR_FRONTEND_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false "${VANTOR_FRONTEND_DIST}/*")

add_custom_command(
  OUTPUT "${VANTOR_FRONTEND_OUT}/frontend_assets.S" "${VANTOR_FRONTEND_OUT}/frontend_assets.cpp"
  COMMAND vantor_embed_frontend "${VANTOR_FRONTEND_DIST}" "${VANTOR_WINDOW_ICON}" "${VANTOR_FRONTEND_OUT}"
  DEPENDS vantor_embed_frontend ${VANTOR_FRONTEND_FILES} "${VANTOR_WINDOW_ICON}"
  COMMENT "Embedding the front end"
  VERBATIM)

add_library(vantor_frontend_assets STATIC
  "${VANTOR_FRONTEND_OUT}/frontend_assets.S" "${VANTOR_FRONTEND_OUT}/frontend_assets.cpp")
target_include_directories(vantor_frontend_assets PRIVATE "${PROJECT_SOURCE_DIR}/src")
