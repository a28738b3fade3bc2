# One interface target that carries the language standard, warnings and defines; every
# library and executable of the project links it.
option(CORVANE_WERROR "Treat compiler warnings as errors" OFF)
option(CORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(CORVANE_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
option(CORVANE_FUZZ "Build the libFuzzer targets of fuzz/ (clang), sanitizers on" OFF)

add_library(corvane_common INTERFACE)
target_compile_features(corvane_common INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(corvane_common INTERFACE -Wall -Wextra
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
if(CORVANE_WERROR)
    target_compile_options(corvane_common INTERFACE -Werror)
endif()
if(CORVANE_SANITIZE)
    set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_compile_options(corvane_common INTERFACE ${_san})
    target_link_options(corvane_common INTERFACE ${_san})
endif()
if(CORVANE_SANITIZE_THREAD)
    set(_tsan -fsanitize=thread -fno-omit-frame-pointer)
    target_compile_options(corvane_common INTERFACE ${_tsan})
    target_link_options(corvane_common INTERFACE ${_tsan})
endif()
if(CORVANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "CORVANE_FUZZ needs clang (CC=clang CXX=clang++): libFuzzer is clang's")
    endif()
    # The libraries get the coverage hooks; only the fuzz targets link the fuzzer's own main.
    set(_fuzz_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_compile_options(corvane_common INTERFACE -fsanitize=fuzzer-no-link ${_fuzz_san})
    target_link_options(corvane_common INTERFACE ${_fuzz_san})
endif()
target_compile_definitions(corvane_common INTERFACE
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_FOREACH
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
target_include_directories(corvane_common INTERFACE
    ${PROJECT_SOURCE_DIR}
    ${PROJECT_BINARY_DIR}/generated)
