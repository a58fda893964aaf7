# Writes the bash completion of tarvelin-cli: the template with the option table of the command line
# (src/cli/option_table.h) in its place, as three functions: the long name of a short option, what an
# option's value is, and the options each command takes.
#   cmake -DTABLE=option_table.h -DTEMPLATE=tarvelin-cli.bash-completion.in -DOUTPUT=FILE -P completion.cmake
cmake_minimum_required(VERSION 3.20)
file(READ ${TABLE} table)
# A row: {"long-name", 'x', ValueKind::kKind, "commands", ...
set(row "\\{\"([a-z-]+)\",[ \n]*'([A-Za-z])',[ \n]*ValueKind::k([A-Za-z]+),[ \n]*\"([a-z *]*)\"")
string(REGEX MATCHALL "${row}" rows "${table}")
if(NOT rows)
  message(FATAL_ERROR "no option rows in ${TABLE}")
endif()

set(short_cases "")
set(value_cases "")
set(common "")
set(alone "")
set(commands "")
foreach(match ${rows})
  string(REGEX MATCH "${row}" _ "${match}")
  set(name --${CMAKE_MATCH_1})
  set(letter ${CMAKE_MATCH_2})
  string(TOLOWER ${CMAKE_MATCH_3} kind)
  set(takers "${CMAKE_MATCH_4}")
  string(APPEND short_cases "        ${letter}) echo ${name} ;;\n")
  if(NOT kind STREQUAL "flag")
    string(APPEND value_cases "        ${name}) echo ${kind} ;;\n")
  endif()
  if(takers STREQUAL "*")
    list(APPEND common ${name})
  elseif(takers STREQUAL "")
    list(APPEND alone ${name})
  else()
    string(REPLACE " " ";" takers "${takers}")
    foreach(command ${takers})
      if(NOT command IN_LIST commands)
        list(APPEND commands ${command})
      endif()
      list(APPEND own_${command} ${name})
    endforeach()
  endif()
endforeach()

list(JOIN common " " common)
list(JOIN alone " " alone)
set(option_cases "        '') echo '${common} ${alone}' ;;\n")
foreach(command ${commands})
  list(JOIN own_${command} " " own)
  string(APPEND option_cases "        ${command}) echo '${own} ${common}' ;;\n")
endforeach()
string(APPEND option_cases "        *) echo '${common}' ;;\n")

set(TARVELIN_OPTION_TABLE "Made by the build from src/cli/option_table.h.
_tarvelin_cli_long() {
    case $1 in
${short_cases}    esac
}

# What the value of an option is: file, folder or text (a key, a length); nothing for an option without one.
_tarvelin_cli_value() {
    case $1 in
${value_cases}    esac
}

# The options of a command; of none given, those that stand before a command.
_tarvelin_cli_options() {
    case $1 in
${option_cases}    esac
}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
