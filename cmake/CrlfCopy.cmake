# Windows programs such as Notepad of old want CR LF line ends in every text file.
# tolvane_crlf_copy(from to) writes from's text to `to` with CR LF line ends, leaving the lines
# that already end in CR LF as they are. As a script it copies one file, for the tests:
#   cmake -DFROM=in.txt -DTO=out.txt -P CrlfCopy.cmake
function(tolvane_crlf_copy from to)
    file(READ ${from} text)
    # file(READ) drops one CR before each LF, but a file converted twice has more: any CRs
    # before an LF are that line's end.
    string(REGEX REPLACE "\r+\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${to} "${text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    tolvane_crlf_copy(${FROM} ${TO})
endif()
