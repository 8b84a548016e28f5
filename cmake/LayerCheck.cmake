# The layers are held by the build: a file that includes a header its layer must not
# see fails it. The wire texts (chat/) and the byte pipes (net/) know nothing above them
# and only Qt Core; texts over bursts (texts/) know net/ and chat/; the roles (server/,
# client/) know those three and each other not; the window (app/) reaches the roles
# only, never net/, and of texts/ only the timeline it hands them. The system's headers
# are a backend's of net/ alone (net/posix/, net/windows/). Subfolders count with their
# layer.
get_target_property(multichat_core_includes Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
set(multichat_qtcore_dir "")
foreach(dir IN LISTS multichat_core_includes)
    if(dir MATCHES "/QtCore$")
        set(multichat_qtcore_dir "${dir}")
    endif()
endforeach()

set(multichat_layer_sources)
foreach(layer chat net texts server client app)
    file(GLOB_RECURSE layer_files CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/${layer}/*.h ${PROJECT_SOURCE_DIR}/${layer}/*.cpp)
    list(APPEND multichat_layer_sources ${layer_files})
endforeach()

set(multichat_layer_stamp ${PROJECT_BINARY_DIR}/layers.checked)
add_custom_command(OUTPUT ${multichat_layer_stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DQTCORE=${multichat_qtcore_dir}
            -DSTAMP=${multichat_layer_stamp} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    DEPENDS ${multichat_layer_sources} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking the includes of every layer"
    VERBATIM)
add_custom_target(multichat_layers ALL DEPENDS ${multichat_layer_stamp})
foreach(target multichat_chat multichat_net multichat_texts multichat_server multichat_client multichat_controls multichat_app)
    add_dependencies(${target} multichat_layers)
endforeach()
