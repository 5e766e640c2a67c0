# Shared compile options for every target of the project.
add_library(ulvar_options INTERFACE)
target_compile_options(ulvar_options INTERFACE -Wall -Wextra -Wpedantic)
if(ULVAR_WERROR)
  target_compile_options(ulvar_options INTERFACE -Werror)
endif()
# GCC 12, once it inlines std::string's operator+ (as Release's -O3 does), warns of overlapping
# copies that cannot overlap (GCC bug 105329), wherever a literal meets a temporary string. Real
# overlaps are caught at run time by the AddressSanitizer build.
target_compile_options(ulvar_options INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)

if(WIN32)
  # Static run time: the program must start on a bare Windows (or wine) without MinGW DLLs.
  target_link_options(ulvar_options INTERFACE -static -static-libgcc -static-libstdc++)
  target_compile_definitions(ulvar_options INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()

if(ULVAR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT ULVAR_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ULVAR_FUZZ needs clang and brings its own sanitizers (no ULVAR_SANITIZE)")
  endif()
  # Coverage for the fuzzer in every object; only the fuzz targets link libFuzzer itself.
  target_compile_options(ulvar_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                 -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(ulvar_options INTERFACE -fsanitize=address,undefined)
elseif(ULVAR_SANITIZE STREQUAL "address")
  # A target may set ULVAR_UNINSTRUMENTED (the test suites do): what they test is instrumented, and
  # their own code, uninstrumented, compiles in half the time.
  set(asan_flags "-fsanitize=address$<COMMA>undefined;-fno-omit-frame-pointer;-fno-sanitize-recover=undefined")
  target_compile_options(ulvar_options INTERFACE
    "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:ULVAR_UNINSTRUMENTED>>>:${asan_flags}>")
  target_link_options(ulvar_options INTERFACE -fsanitize=address,undefined)
elseif(ULVAR_SANITIZE STREQUAL "thread")
  target_compile_options(ulvar_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  # GCC warns that ThreadSanitizer does not model Asio's fences; Asio also takes locks around them.
  target_compile_options(ulvar_options INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  target_link_options(ulvar_options INTERFACE -fsanitize=thread)
elseif(NOT ULVAR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown ULVAR_SANITIZE value '${ULVAR_SANITIZE}'")
endif()

find_package(Threads REQUIRED)
target_link_libraries(ulvar_options INTERFACE Threads::Threads)

# Sources of one folder of libulvar: every .cpp directly in it.
function(ulvar_folder_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
