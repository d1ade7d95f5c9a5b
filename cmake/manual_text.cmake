# Renders a manual page as plain UTF-8 text with CR LF line ends: cmake -DGROFF= -DPAGE= -DOUT= -P
execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou -rLL=78n -mtty-char ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
