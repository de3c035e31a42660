# The installed CMake package of quorvel: one imported target per tier library
# (quorvel::low, quorvel::medium, quorvel::high, quorvel::very_high), each carrying the
# headers' directory, so a host writes
#   find_package(quorvel CONFIG REQUIRED)
#   target_link_libraries(host PRIVATE quorvel::medium)
# and includes <quorvel.h>.
include("${CMAKE_CURRENT_LIST_DIR}/quorvelTargets.cmake")
