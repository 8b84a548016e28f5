cmake_minimum_required(VERSION 3.22)
# cmake -DROOT=<source dir> -DQTCORE=<QtCore include dir> [-DSTAMP=<file>] -P CheckLayers.cmake
# Fails, naming file and line, where a layer includes what it must not see, and where two
# source files include each other's headers (a knot: neither can change alone).

set(allowed_chat chat)
set(allowed_net net)
set(allowed_texts texts net chat)
set(allowed_server server chat net texts)
set(allowed_client client chat net texts)
set(allowed_app app chat server client)
# Besides whole layers, single headers: the window makes the one timeline both roles and
# its own waits run on, and raises the process's socket limit at start.
set(allowed_headers_app texts/Timeline.h texts/SteadyTimeline.h texts/Deadline.h
    net/SocketLimit.h)
set(core_only chat net texts server client)
set(layers chat net texts server client app)
# The system's own headers, POSIX's and Windows', belong to the backends of net/ alone:
# everywhere else the code is the same on every platform.
set(platform_dirs sys netinet arpa linux net asm bits)
set(platform_headers unistd fcntl poll netdb sched pthread dlfcn ifaddrs termios spawn
    semaphore dirent pwd grp syslog winsock winsock2 ws2tcpip ws2def windows mswsock mstcpip
    iphlpapi winerror io process)
list(JOIN platform_dirs "|" platform_dirs_alternatives)
list(JOIN platform_headers "|" platform_headers_alternatives)
set(platform_include
    "#[ \t]*include[ \t]*<((${platform_dirs_alternatives})/[^>]*|(${platform_headers_alternatives})\\.h)>")

set(violations "")
foreach(layer IN LISTS layers)
    file(GLOB_RECURSE files ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
    foreach(file IN LISTS files)
        file(RELATIVE_PATH relative ${ROOT} ${file})
        get_filename_component(folder ${relative} DIRECTORY)
        file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
        foreach(line IN LISTS lines)
            # Windows' headers go by any case.
            string(TOLOWER "${line}" lowered)
            if(lowered MATCHES "${platform_include}" AND NOT folder MATCHES "^net/(posix|windows)(/|$)")
                string(APPEND violations "${file}: platform headers only in a backend of net/ (net/posix/, net/windows/): ${line}\n")
            elseif(line MATCHES "#[ \t]*include[ \t]*\"(([a-z]+)/[^\"]*)\"")
                set(target_layer ${CMAKE_MATCH_2})
                list(APPEND includes_of_${relative} ${CMAKE_MATCH_1})
                if(target_layer IN_LIST layers AND NOT target_layer IN_LIST allowed_${layer}
                        AND NOT CMAKE_MATCH_1 IN_LIST allowed_headers_${layer})
                    string(APPEND violations "${file}: ${layer}/ must not include ${target_layer}/: ${line}\n")
                endif()
            elseif(line MATCHES "#[ \t]*include[ \t]*<(Qt[A-Za-z]*)/")
                if(layer IN_LIST core_only AND NOT CMAKE_MATCH_1 STREQUAL "QtCore")
                    string(APPEND violations "${file}: ${layer}/ uses Qt Core only: ${line}\n")
                endif()
            elseif(line MATCHES "#[ \t]*include[ \t]*<(Q[A-Za-z]+)>")
                if(layer IN_LIST core_only AND NOT EXISTS ${QTCORE}/${CMAKE_MATCH_1})
                    string(APPEND violations "${file}: ${layer}/ uses Qt Core only: ${line}\n")
                endif()
            endif()
        endforeach()
    endforeach()
endforeach()

# A.cpp includes B.h while B.cpp includes A.h.
foreach(layer IN LISTS layers)
    file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${layer}/*.cpp)
    foreach(source IN LISTS sources)
        string(REGEX REPLACE "\\.cpp$" ".h" own_header ${source})
        foreach(header IN LISTS includes_of_${source})
            string(REGEX REPLACE "\\.h$" ".cpp" other ${header})
            if(NOT other STREQUAL source AND own_header IN_LIST includes_of_${other}
                    AND source STRLESS other)
                string(APPEND violations "${ROOT}/${source}: it and ${other} include each other's headers\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Layer check failed:\n${violations}")
endif()
if(STAMP)
    file(TOUCH ${STAMP})
endif()
