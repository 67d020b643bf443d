# MARLOWEN_PORTABILITY_CHECK: compiles the layers that hold no platform code with
# cmake/portability_check.h forced ahead of each source (as their precompiled header, which
# keeps the check cheap), so that a POSIX-only call there fails the build. Needs GCC or
# clang (the poison pragma).
option(MARLOWEN_PORTABILITY_CHECK "Refuse POSIX-only calls in text/, crm/, journal/ and sheets/ (GCC)" OFF)

set(MARLOWEN_PORTABLE_LAYERS text crm journal sheets)

function(marlowen_portability_check)
  if(NOT MARLOWEN_PORTABILITY_CHECK)
    return()
  endif()
  foreach(layer IN LISTS MARLOWEN_PORTABLE_LAYERS)
    target_precompile_headers(marlowen_${layer} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/portability_check.h)
  endforeach()
endfunction()
