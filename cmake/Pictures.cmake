# Pictures are drawn here as SVG and rendered to PNG at build time, at their own size and at
# twice it (name@2x.png, which Qt picks on high-density screens), then compiled into `target`
# as Qt resources under `prefix`.
#
#   corvane_add_pictures(TARGET target PREFIX /img FILES a.svg b.svg ...)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

function(corvane_add_pictures)
    cmake_parse_arguments(P "" "TARGET;PREFIX" "FILES" ${ARGN})
    set(outputs "")
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/pictures${P_PREFIX})
    foreach(svg IN LISTS P_FILES)
        get_filename_component(name ${svg} NAME_WE)
        get_filename_component(source ${svg} ABSOLUTE)
        set(png ${out_dir}/${name}.png)
        set(png2 ${out_dir}/${name}@2x.png)
        add_custom_command(
            OUTPUT ${png} ${png2}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
            COMMAND ${RSVG_CONVERT} --zoom=1 --format=png --output=${png} ${source}
            COMMAND ${RSVG_CONVERT} --zoom=2 --format=png --output=${png2} ${source}
            DEPENDS ${source}
            COMMENT "Rendering ${name}.png"
            VERBATIM)
        list(APPEND outputs ${png} ${png2})
    endforeach()
    string(REPLACE "/" "_" resource_name "pictures${P_PREFIX}")
    qt_add_resources(${P_TARGET} ${resource_name}
        PREFIX ${P_PREFIX}
        BASE ${out_dir}
        FILES ${outputs})
endfunction()

# One square rendering of an icon: `source` drawn at size × size into `png`.
function(corvane_render_icon source png size)
    get_filename_component(dir ${png} DIRECTORY)
    get_filename_component(file ${png} NAME)
    add_custom_command(
        OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --format=png
            --output=${png} ${source}
        DEPENDS ${source}
        COMMENT "Rendering ${file} at ${size}"
        VERBATIM)
endfunction()

# The program icon at the sizes desktops ask for, as `prefix`/name_<size>.png.
#
#   corvane_add_icon_sizes(TARGET target PREFIX /icons FILE a.svg SIZES 16 32 ...)
function(corvane_add_icon_sizes)
    cmake_parse_arguments(P "" "TARGET;PREFIX;FILE" "SIZES" ${ARGN})
    get_filename_component(name ${P_FILE} NAME_WE)
    get_filename_component(source ${P_FILE} ABSOLUTE)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/pictures${P_PREFIX})
    set(outputs "")
    foreach(size IN LISTS P_SIZES)
        set(png ${out_dir}/${name}_${size}.png)
        corvane_render_icon(${source} ${png} ${size})
        list(APPEND outputs ${png})
    endforeach()
    string(REPLACE "/" "_" resource_name "icons${P_PREFIX}")
    qt_add_resources(${P_TARGET} ${resource_name}
        PREFIX ${P_PREFIX}
        BASE ${out_dir}
        FILES ${outputs})
endfunction()

# Pictures under names of their own, each at a size of its own: `name`.png at size × size (the
# width and height of the box the picture fits in, in CSS pixels) and `name`@2x.png at twice
# that, for pages that offer both through srcset. One drawing may serve several names.
#
#   corvane_add_sized_pictures(TARGET target PREFIX prefix PICTURES name file.svg size ...)
function(corvane_add_sized_pictures)
    cmake_parse_arguments(P "" "TARGET;PREFIX" "PICTURES" ${ARGN})
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/pictures${P_PREFIX})
    set(outputs "")
    set(rest ${P_PICTURES})
    while(rest)
        list(POP_FRONT rest name svg size)
        if(NOT size)
            message(FATAL_ERROR "corvane_add_sized_pictures: ${name} needs a file and a size")
        endif()
        get_filename_component(source ${svg} ABSOLUTE)
        math(EXPR size2 "${size} * 2")
        set(png ${out_dir}/${name}.png)
        set(png2 ${out_dir}/${name}@2x.png)
        add_custom_command(
            OUTPUT ${png} ${png2}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
            COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio
                --format=png --output=${png} ${source}
            COMMAND ${RSVG_CONVERT} --width=${size2} --height=${size2} --keep-aspect-ratio
                --format=png --output=${png2} ${source}
            DEPENDS ${source}
            COMMENT "Rendering ${name}.png"
            VERBATIM)
        list(APPEND outputs ${png} ${png2})
    endwhile()
    string(REPLACE "/" "_" resource_name "pictures${P_PREFIX}")
    qt_add_resources(${P_TARGET} ${resource_name}
        PREFIX ${P_PREFIX}
        BASE ${out_dir}
        FILES ${outputs})
endfunction()

# An icon installed into the hicolor theme under `name`: the drawing itself as the scalable
# icon and a PNG at each size, rendered by the target `target`, which `all` builds.
#
#   corvane_install_theme_icon(TARGET target NAME name FILE a.svg SIZES 16 32 ...)
function(corvane_install_theme_icon)
    cmake_parse_arguments(P "" "TARGET;NAME;FILE" "SIZES" ${ARGN})
    get_filename_component(source ${P_FILE} ABSOLUTE)
    set(theme_dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
    set(outputs "")
    foreach(size IN LISTS P_SIZES)
        set(png ${CMAKE_CURRENT_BINARY_DIR}/hicolor/${size}x${size}/apps/${P_NAME}.png)
        corvane_render_icon(${source} ${png} ${size})
        list(APPEND outputs ${png})
        install(FILES ${png} DESTINATION ${theme_dir}/${size}x${size}/apps)
    endforeach()
    add_custom_target(${P_TARGET} ALL DEPENDS ${outputs})
    install(FILES ${source} DESTINATION ${theme_dir}/scalable/apps RENAME ${P_NAME}.svg)
endfunction()
