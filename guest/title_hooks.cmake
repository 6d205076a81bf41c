# Writes the translator configuration of the test title with a hook site at every function of
# its stand-in SDK, so that natives replace those functions also where the title calls them
# from inside a chunk. A real game lists these addresses in its game.toml; the title's move
# with every build, so they are taken from its symbols.
#   cmake -DNM=... -DELF=main.elf -DNAMES=sdk_names.txt -DCONFIG=game.toml -DOUTPUT=... -P title_hooks.cmake
execute_process(COMMAND ${NM} --defined-only ${ELF} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${ELF} failed")
endif()
file(STRINGS ${NAMES} sdk_names)
list(REMOVE_DUPLICATES sdk_names)
foreach(name ${sdk_names})
  set(is_sdk_${name} 1)
endforeach()

string(REPLACE "\n" ";" lines "${listing}")
set(addresses "")
foreach(line ${lines})
  if(line MATCHES "^([0-9a-fA-F]+) [Tt] (.+)$")
    set(name ${CMAKE_MATCH_2})
    if(is_sdk_${name})
      list(APPEND addresses 0x${CMAKE_MATCH_1})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES addresses)
list(SORT addresses)
list(JOIN addresses ", " hook_text)

file(READ ${CONFIG} config)
string(REGEX MATCH "\n\\[hle\\.hooks\\]\naddresses = \\[\\]" found "${config}")
if(NOT found)
  message(FATAL_ERROR "${CONFIG}: expected an empty \"addresses = []\" under [hle.hooks]")
endif()
string(REPLACE "\n[hle.hooks]\naddresses = []" "\n[hle.hooks]\naddresses = [${hook_text}]" config "${config}")
file(WRITE ${OUTPUT}.tmp "${config}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
