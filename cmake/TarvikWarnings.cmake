add_library(tarvik_warnings INTERFACE)
target_compile_options(tarvik_warnings INTERFACE -Wall -Wextra -Wshadow -Wold-style-cast -Woverloaded-virtual
  -Wnon-virtual-dtor
  # GCC 12 reports std::string concatenation at -O3 as overlapping memcpy (GCC bug 105329).
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
# CI builds with it on; off for users, whose newer compilers may warn of more.
if(TARVIK_WERROR)
  target_compile_options(tarvik_warnings INTERFACE -Werror)
endif()
