# Stamps a binary with the project's version in its ".kivo_version" section,
# the Linux stand-in for a version resource.
set(KIVO_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(KIVO_VERSION_SOURCE ${CMAKE_BINARY_DIR}/generated/kivo_version_section.c)
file(WRITE ${KIVO_VERSION_SOURCE}.in [=[
/* Version record read back by the OS layer's file-version functions. */
__attribute__((used, section(".kivo_version")))
const char kivo_version_section[] =
    "KIVOVER1\n"
    "ProductVersion=@PROJECT_VERSION_MAJOR@,@PROJECT_VERSION_MINOR@,@PROJECT_VERSION_PATCH@,0\n"
    "FileVersion=@KIVO_VERSION_TEXT@\n";
]=])
configure_file(${KIVO_VERSION_SOURCE}.in ${KIVO_VERSION_SOURCE} @ONLY)

function(kivo_stamp_version target)
  target_sources(${target} PRIVATE ${KIVO_VERSION_SOURCE})
endfunction()
