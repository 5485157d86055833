# The build date that the version line and the about box name (dd.MM.yyyy):
# the time in SOURCE_DATE_EPOCH when the environment sets it (reproducible
# builds, the Debian tools), else the date of the source's last commit, else
# the time of configuring. A new commit configures again, so the date
# follows it.
set(NORVIK_BUILD_DATE_SOURCE "SOURCE_DATE_EPOCH")
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(NORVIK_BUILD_DATE_SOURCE "configure time")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE commit_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --absolute-git-dir
                    OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_result EQUAL 0 AND commit_epoch MATCHES "^[0-9]+$")
      set(NORVIK_BUILD_DATE_SOURCE "last commit")
      # Every move of HEAD (commit, checkout, rebase) is logged here.
      if(EXISTS "${git_dir}/logs/HEAD")
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
      endif()
    endif()
  endif()
endif()
if(NORVIK_BUILD_DATE_SOURCE STREQUAL "last commit")
  # string(TIMESTAMP) takes its time from SOURCE_DATE_EPOCH.
  set(ENV{SOURCE_DATE_EPOCH} ${commit_epoch})
  string(TIMESTAMP NORVIK_BUILD_DATE "%d.%m.%Y" UTC)
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP NORVIK_BUILD_DATE "%d.%m.%Y" UTC)
endif()
message(STATUS "Build date ${NORVIK_BUILD_DATE} (${NORVIK_BUILD_DATE_SOURCE})")
