cmake_minimum_required(VERSION 3.22)
# cmake -DROOT=<source dir> -DQTCORE=<QtCore include dir> [-DSTAMP=<file>] -P CheckLayers.cmake
# Fails, naming file and line, where a layer includes what it must not see.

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

set(violations "")
foreach(layer IN LISTS layers)
    file(GLOB files ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
    foreach(file IN LISTS files)
        file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
        foreach(line IN LISTS lines)
            if(line MATCHES "#[ \t]*include[ \t]*\"(([a-z]+)/[^\"]*)\"")
                set(target_layer ${CMAKE_MATCH_2})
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

if(violations)
    message(FATAL_ERROR "Layer check failed:\n${violations}")
endif()
if(STAMP)
    file(TOUCH ${STAMP})
endif()
