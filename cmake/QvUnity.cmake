# Unity builds (QV_UNITY, see QvBuild.cmake): CMake compiles each target's
# sources in batches, each batch one compiler run over a generated file that
# includes them one after another. Names of file scope (anonymous namespaces,
# static functions, macros, `using` declarations) are then shared by the files
# of a batch. Two files of one target that define the same such name clash:
# the unity build fails with "redefinition of", "call of overloaded ... is
# ambiguous", "conflicting declaration" or an error in a header the second
# file includes. Such a file is compiled alone: list it below (path from the
# repository root, sorted). Renaming the helper is the other way out.
#
# The list holds every file that clashes with another of its target when the
# whole target is one batch (QV_UNITY_BATCH_SIZE=0), so that files added later,
# which shift the batches, do not bring two listed clashes together. To check
# a change against all of them at once:
#   cmake -S . -B build-unity0 -G Ninja -DQV_UNITY=ON -DQV_UNITY_BATCH_SIZE=0
#   cmake --build build-unity0 -- -k 0
set(QV_UNITY_ALONE
  bench/codecs/codec_dataset_benchmark.cc
  bench/plc/plc_io_benchmark.cc
  measlib/features/src/feature_generator.cc
  measlib/features/src/feature_resolve.cc
  measlib/features/src/feature_rule_set.cc
  measlib/features/src/range_peak.cc
  measlib/features/src/store_feature_resolution.cc
  measlib/features/src/strings.cc
  measlib/features/src/sum.cc
  measlib/features/src/test_feature.cc
  measlib/features/tests/feature_resolve_test.cc
  measlib/features/tests/feature_rule_set_test.cc
  measlib/features/tests/store_feature_resolution_test.cc
  measlib/formats/hrl/src/tivvel_config.cc
  measlib/formats/hrl/tests/hrl_store_test.cc
  measlib/foundation/src/file_system.cc
  measlib/foundation/src/iec_time.cc
  measlib/foundation/src/iso8601.cc
  measlib/foundation/src/time_parse.cc
  measlib/foundation/src/time_zone.cc
  measlib/kpw/src/kpw_sync.cc
  measlib/kpw/src/router_link.cc
  measlib/objects/src/com_object.cc
  measlib/objects/src/com_object_core.cc
  measlib/objects/src/report_log.cc
  measlib/objects/src/symbol_helpers.cc
  measlib/objects/src/type_updown.cc
  measlib/objects/tests/com_object_test.cc
  measlib/objects/tests/runtime_access_test.cc
  measlib/objects/tests/type_updown_test.cc
  measlib/query/windows/tests/store_source.cc
  measlib/sequences/src/seq_compile_aggregate.cc
  opcua/securechannel/src/uasecurechannel.cc
  opcua/securechannel/tests/security_test.cc
  opcua/server/src/nodemanagerroot.cc
  opcua/server/src/opcua_instancenodes.cc
  opcua/server/src/service_discovery.cc
  opcua/tests/testserver/history.cc
  runtime/proto/tests/sum_upload_test.cc
  runtime/proto/tests/vrl_link_test.cc
  server/admin/src/ky_ua_secu_config.cc
  server/admin/src/ky_ua_serverconfig_nm.cc
  server/alarms/tests/evtlog_config_resources_test.cc
  server/alarms/tests/evtlog_nm_test.cc
  server/core/src/runtime_link.cc
  server/platform/src/os_thread.cc
  server/platform/src/ua_helpers.cc
  server/platform/tests/timing_test.cc
)

# Marks the listed files as compiled alone, in every folder of the build that
# holds them (the property belongs to the folder whose CMakeLists.txt adds the
# file to a target, which need not be the file's own folder). Called once,
# after all folders are added.
function(qv_unity_exclusions)
  if(NOT QV_UNITY)
    return()
  endif()
  set(dirs ${PROJECT_SOURCE_DIR})
  set(known)
  while(dirs)
    list(POP_FRONT dirs dir)
    list(APPEND known ${dir})
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
  endwhile()
  foreach(f IN LISTS QV_UNITY_ALONE)
    set(path ${PROJECT_SOURCE_DIR}/${f})
    if(NOT EXISTS ${path})
      message(WARNING "cmake/QvUnity.cmake lists ${f}, which no longer exists")
      continue()
    endif()
    set(holders)
    foreach(dir IN LISTS known)
      cmake_path(IS_PREFIX dir ${path} NORMALIZE inside)
      if(inside)
        list(APPEND holders ${dir})
      endif()
    endforeach()
    set_source_files_properties(${path} DIRECTORY ${holders} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
