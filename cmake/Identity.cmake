# The release identity: which original executable, CDI image, service and patch
# package this build is for. The defaults describe the project's own synthetic
# release (see synthetic/); a real release passes its own values at configure time.

set(DUDEDOZEZO_SYNTHETIC_SUPPORTED_SHA256 "2fcce4ae7fab73ec2300d83affd084d369009c15d6c4c64c2f80f476a7d1f4f2")
set(DUDEDOZEZO_SYNTHETIC_SOURCE_SHA256 "aabb7836ec6e503c948df54e04bdff1a582da5481dbe72a64be8c7c331bee342")
set(DUDEDOZEZO_SYNTHETIC_SERVICE_ADDRESS "192.0.2.10")

set(DUDEDOZEZO_SUPPORTED_SHA256 "${DUDEDOZEZO_SYNTHETIC_SUPPORTED_SHA256}" CACHE STRING
    "SHA-256 of the supported original 1ST_READ.BIN")
set(DUDEDOZEZO_SOURCE_SHA256 "${DUDEDOZEZO_SYNTHETIC_SOURCE_SHA256}" CACHE STRING
    "SHA-256 of the supported CDI image")
set(DUDEDOZEZO_SERVICE_ADDRESS "${DUDEDOZEZO_SYNTHETIC_SERVICE_ADDRESS}" CACHE STRING
    "Dotted IPv4 address of the playtest service's server")
set(DUDEDOZEZO_PACKAGE_DIR "" CACHE PATH
    "Folder holding manifest.json, append.bin and CONNECTION.txt; empty means the synthetic release's package, built here")
option(DUDEDOZEZO_DISTRIBUTION "This is the packaged distribution build" OFF)

# A build folder configured with an earlier synthetic default follows the new one;
# a value given on purpose is kept.
foreach(name SUPPORTED_SHA256 SOURCE_SHA256 SERVICE_ADDRESS)
  if(DEFINED DUDEDOZEZO_LAST_DEFAULT_${name}
     AND DUDEDOZEZO_${name} STREQUAL DUDEDOZEZO_LAST_DEFAULT_${name}
     AND NOT DUDEDOZEZO_${name} STREQUAL DUDEDOZEZO_SYNTHETIC_${name})
    set_property(CACHE DUDEDOZEZO_${name} PROPERTY VALUE "${DUDEDOZEZO_SYNTHETIC_${name}}")
  endif()
  set(DUDEDOZEZO_LAST_DEFAULT_${name} "${DUDEDOZEZO_SYNTHETIC_${name}}" CACHE INTERNAL "")
endforeach()

foreach(name SUPPORTED_SHA256 SOURCE_SHA256)
  if(NOT DUDEDOZEZO_${name} MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "DUDEDOZEZO_${name} must be 64 lowercase hexadecimal characters, not '${DUDEDOZEZO_${name}}'.")
  endif()
  string(LENGTH "${DUDEDOZEZO_${name}}" length)
  if(NOT length EQUAL 64)
    message(FATAL_ERROR "DUDEDOZEZO_${name} must be 64 lowercase hexadecimal characters, not ${length}.")
  endif()
endforeach()

set(octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])")
if(NOT DUDEDOZEZO_SERVICE_ADDRESS MATCHES "^${octet}\\.${octet}\\.${octet}\\.${octet}$")
  message(FATAL_ERROR "DUDEDOZEZO_SERVICE_ADDRESS must be a dotted IPv4 address such as 192.0.2.10, not '${DUDEDOZEZO_SERVICE_ADDRESS}'.")
endif()

if(DUDEDOZEZO_PACKAGE_DIR)
  foreach(file manifest.json append.bin CONNECTION.txt)
    if(NOT EXISTS "${DUDEDOZEZO_PACKAGE_DIR}/${file}")
      message(FATAL_ERROR "DUDEDOZEZO_PACKAGE_DIR (${DUDEDOZEZO_PACKAGE_DIR}) has no ${file}.")
    endif()
  endforeach()
endif()

if(DUDEDOZEZO_DISTRIBUTION)
  set(DUDEDOZEZO_DISTRIBUTION_BOOL true)
else()
  set(DUDEDOZEZO_DISTRIBUTION_BOOL false)
endif()

# The settings reach the code through one generated header, which only the
# front ends and the tests include (target build_settings).
set(DUDEDOZEZO_GENERATED_INCLUDE "${CMAKE_BINARY_DIR}/generated/include")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in"
               "${DUDEDOZEZO_GENERATED_INCLUDE}/build_settings/build_settings.hpp" @ONLY)
