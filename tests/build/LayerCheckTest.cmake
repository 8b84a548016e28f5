cmake_minimum_required(VERSION 3.22)
# cmake -DSOURCE=<source dir> -DQTCORE=<QtCore include dir> -DWORK=<scratch dir> -P LayerCheckTest.cmake
# Each row: a name, a file added to a copy of the layers ("" for the tree as it is), the
# include it holds, and what the check must say about that file ("" when it must pass).
set(rows
    "real tree|||"
    "widget in chat/|chat/LayerProbe.h|#include <QWidget>|chat/ uses Qt Core only: #include <QWidget>"
    "widget module in net/|net/LayerProbe.cpp|#include <QtWidgets/QLabel>|net/ uses Qt Core only: #include <QtWidgets/QLabel>"
    "net/ in app/|app/LayerProbe.cpp|#include \"net/TcpServer.h\"|app/ must not include net/: #include \"net/TcpServer.h\""
    "one role in the other|server/LayerProbe.h|#include \"client/ChatClient.h\"|server/ must not include client/: #include \"client/ChatClient.h\""
    "texts/ in net/|net/LayerProbe.h|#include \"texts/TextLink.h\"|net/ must not include texts/: #include \"texts/TextLink.h\""
    "chat/ in net/|net/LayerProbe.cpp|#include \"chat/Protocol.h\"|net/ must not include chat/: #include \"chat/Protocol.h\""
    "a role in texts/|texts/LayerProbe.cpp|#include \"server/ChatHost.h\"|texts/ must not include server/: #include \"server/ChatHost.h\""
    "texts/ in app/|app/LayerProbe.h|#include \"texts/Link.h\"|app/ must not include texts/: #include \"texts/Link.h\""
    "widget in texts/|texts/LayerProbe.h|#include <QWidget>|texts/ uses Qt Core only: #include <QWidget>"
    "texts/ in net/'s backend|net/posix/LayerProbe.cpp|#include \"texts/TextLink.h\"|net/ must not include texts/: #include \"texts/TextLink.h\""
    "net/ in a subfolder of app/|app/probe/LayerProbe.cpp|#include \"net/Connection.h\"|app/ must not include net/: #include \"net/Connection.h\""
    "POSIX header in the POSIX backend|net/posix/LayerProbe.cpp|#include <sys/epoll.h>|"
    "Windows header in the Windows backend|net/windows/LayerProbe.cpp|#include <winsock2.h>|"
    "POSIX header in net/|net/LayerProbe.cpp|#include <sys/socket.h>|platform headers only in a backend of net/ (net/posix/, net/windows/): #include <sys/socket.h>"
    "POSIX header in texts/|texts/LayerProbe.cpp|#include <unistd.h>|platform headers only in a backend of net/ (net/posix/, net/windows/): #include <unistd.h>"
    "POSIX header in the window|app/LayerProbe.cpp|#include <sys/resource.h>|platform headers only in a backend of net/ (net/posix/, net/windows/): #include <sys/resource.h>"
    "Windows header in a role|server/LayerProbe.cpp|#include <WinSock2.h>|platform headers only in a backend of net/ (net/posix/, net/windows/): #include <WinSock2.h>"
    "POSIX header deeper in the POSIX backend|net/posix/detail/LayerProbe.h|#include <netinet/tcp.h>|"
    "two sources that include each other's headers|app/Accessibility.cpp|#include \"app/MainUnit.h\"|it and app/MainUnit.cpp include each other's headers")

set(failures "")
set(index 0)
foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 probe)
    list(GET fields 2 include)
    list(GET fields 3 expected)

    set(root ${SOURCE})
    if(probe)
        set(root ${WORK}/${index})
        file(REMOVE_RECURSE ${root})
        foreach(layer chat net texts server client app)
            file(COPY ${SOURCE}/${layer} DESTINATION ${root})
        endforeach()
        file(WRITE ${root}/${probe} "${include}\n")
    endif()
    math(EXPR index "${index} + 1")

    execute_process(
        COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DQTCORE=${QTCORE} -P ${SOURCE}/cmake/CheckLayers.cmake
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT expected)
        if(NOT status EQUAL 0)
            string(APPEND failures "${name}: the check failed:\n${output}\n")
        endif()
    elseif(status EQUAL 0)
        string(APPEND failures "${name}: the check passed\n")
    else()
        # CMake wraps the check's message at spaces; compare with the spaces joined.
        string(REGEX REPLACE "[ \t\r\n]+" " " joined "${output}")
        string(FIND "${joined}" "${root}/${probe}: ${expected}" at)
        if(at EQUAL -1)
            string(APPEND failures "${name}: expected \"${root}/${probe}: ${expected}\" in:\n${output}\n")
        endif()
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
