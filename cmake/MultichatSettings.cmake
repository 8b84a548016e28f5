# Compiler settings for every target of the project, in one place.

# CI builds with warnings as errors; elsewhere a warning stays a warning.
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
    set(multichat_werror_default ON)
else()
    set(multichat_werror_default OFF)
endif()
option(MULTICHAT_WERROR "Treat compiler warnings as errors" ${multichat_werror_default})

add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wsuggest-override)
# Clang 14 takes a defaulted operator<=> for a literal 0 here; GCC checks it rightly.
add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wzero-as-null-pointer-constant>)
if(MULTICHAT_WERROR)
    add_compile_options(-Werror)
endif()
# The Debian package is built with Debian's own flags, every hardening feature on:
# fortified functions, the stack protector, relocations read-only and bound at start.
option(MULTICHAT_DEBIAN_FLAGS "Build with the flags of dpkg-buildflags, hardening=+all" OFF)
if(MULTICHAT_DEBIAN_FLAGS)
    find_program(MULTICHAT_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${MULTICHAT_DPKG_BUILDFLAGS} --get ${kind}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE multichat_${kind}
            OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    # CMake has no variable for the preprocessor's flags: they go with the compiler's.
    string(APPEND CMAKE_CXX_FLAGS " ${multichat_CPPFLAGS} ${multichat_CXXFLAGS}")
    string(APPEND CMAKE_EXE_LINKER_FLAGS " ${multichat_LDFLAGS}")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${multichat_LDFLAGS}")
endif()

# A static Qt (the Windows build's) links into each program only the default platform
# plugin; programs that run offscreen import that one themselves.
get_target_property(multichat_qtcore_type Qt6::Core TYPE)
if(multichat_qtcore_type STREQUAL "STATIC_LIBRARY")
    set(multichat_static_qt ON)
else()
    set(multichat_static_qt OFF)
endif()

# Windows' headers without the old Winsock (which would come before Winsock 2) and
# without the min and max macros.
if(WIN32)
    add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
endif()

# Qt's signals/slots/emit would clash with other libraries' names; Q_SIGNALS and
# friends say the same.
add_compile_definitions(QT_NO_KEYWORDS)

# The program's own libraries: no implicit conversions between bytes and text, since
# wire bytes (Windows-1251) and shown text must never be mixed by accident, and no
# connection that narrows an argument on the way.
function(multichat_program_library target)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII
        QT_NO_CAST_FROM_BYTEARRAY QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
endfunction()
