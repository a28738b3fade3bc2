# Packages from the npm registry, installed exactly as a committed lock file names them, into a
# folder of the build tree (the source tree stays clean, and each build folder has its own).
#
#   corvane_npm_ci(SOURCE folder DIR out_var STAMP out_var)
#
# folder holds package.json and package-lock.json; DIR receives the folder whose node_modules
# the packages land in, STAMP a file that is newer than both once `npm ci` has run.
find_program(NPM_EXECUTABLE npm REQUIRED)

function(corvane_npm_ci)
    cmake_parse_arguments(N "" "SOURCE;DIR;STAMP" "" ${ARGN})
    get_filename_component(source ${N_SOURCE} ABSOLUTE)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/npm)
    set(stamp ${dir}/npm-ci.stamp)
    file(MAKE_DIRECTORY ${dir})
    # The packages' files carry npm's fixed old dates, so the stamp stands for all of them.
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E copy ${source}/package.json ${source}/package-lock.json
            ${dir}
        COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund --ignore-scripts --prefer-offline
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        WORKING_DIRECTORY ${dir}
        DEPENDS ${source}/package.json ${source}/package-lock.json
        COMMENT "npm ci for ${N_SOURCE}"
        VERBATIM)
    set(${N_DIR} ${dir} PARENT_SCOPE)
    set(${N_STAMP} ${stamp} PARENT_SCOPE)
endfunction()
