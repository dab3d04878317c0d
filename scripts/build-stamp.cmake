# Writes the build stamp, one JSON object with the strings "sha", "subject", "committed",
# "branch" and "built_at", from the git repository at SOURCE into OUTPUT.
#   cmake -DGIT=<git or empty> -DSOURCE=<tree> -DOUTPUT=<file> -P build-stamp.cmake
# Without git, or outside a repository, sha, subject and branch read "unknown" and committed is
# empty. A sha ending in "+" marks uncommitted changes to tracked files. The file is rewritten only
# when the commit facts change (built_at is then the time of that build), so an unchanged tree does
# not rebuild anything.
cmake_minimum_required(VERSION 3.25)

set(sha "unknown")
set(subject "unknown")
set(committed "")
set(branch "unknown")

function(git_out var)
  execute_process(COMMAND "${GIT}" -C "${SOURCE}" ${ARGN}
    OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    set(${var} "${out}" PARENT_SCOPE)
  else()
    set(${var} "" PARENT_SCOPE)
  endif()
endfunction()

if(GIT AND EXISTS "${GIT}")
  git_out(head rev-parse --verify HEAD)
  if(head)
    set(sha "${head}")
    git_out(subject log -1 --format=%s HEAD)
    git_out(committed log -1 --format=%cI HEAD)
    git_out(branch rev-parse --abbrev-ref HEAD)
    if(branch STREQUAL "")
      set(branch "unknown")
    endif()
    git_out(changes status --porcelain --untracked-files=no)
    if(NOT changes STREQUAL "")
      string(APPEND sha "+")
    endif()
  endif()
endif()

# A JSON string literal of a text.
function(json_string var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${var} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(doc "{}")
foreach(key sha subject committed branch)
  json_string(value "${${key}}")
  string(JSON doc SET "${doc}" "${key}" "${value}")
endforeach()

# Keep the earlier build time while the commit facts are the same.
set(built_at "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  set(same TRUE)
  foreach(key sha subject committed branch)
    string(JSON old_value ERROR_VARIABLE err GET "${old}" "${key}")
    if(err OR NOT old_value STREQUAL "${${key}}")
      set(same FALSE)
    endif()
  endforeach()
  if(same)
    string(JSON built_at ERROR_VARIABLE err GET "${old}" "built_at")
    if(err)
      set(built_at "")
    endif()
  endif()
endif()
if(built_at STREQUAL "")
  string(TIMESTAMP built_at "%Y-%m-%dT%H:%M:%SZ" UTC)
endif()
json_string(value "${built_at}")
string(JSON doc SET "${doc}" "built_at" "${value}")

file(WRITE "${OUTPUT}.tmp" "${doc}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
