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
  measlib/api/tests/capi/file_test.cc
  measlib/api/tests/capi/internal_file_test.cc
  measlib/api/tests/capi/internal_formats_test.cc
  measlib/api/tests/capi/live_stream_test.cc
  measlib/api/tests/capi/memfile_test.cc
  measlib/api/tests/capi/msg_test.cc
  measlib/api/tests/capi/sequences_test.cc
  measlib/codecs/tests/codec_families_test.cc
  measlib/codecs/tests/codec_family_stream_test.cc
  measlib/codecs/tests/codec_fast_decode_test.cc
  measlib/codecs/tests/codec_fixed_point_test.cc
  measlib/codecs/tests/codec_formats_test.cc
  measlib/codecs/tests/codec_framework_test.cc
  measlib/codecs/tests/codec_noisy_fixed_stream_test.cc
  measlib/codecs/tests/codec_noisy_periodic_test.cc
  measlib/codecs/tests/codec_reference_test.cc
  measlib/codecs/tests/codec_registry_test.cc
  measlib/codecs/tests/codec_stream_test.cc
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
  measlib/formats/src/comtrade_cff.cc
  measlib/formats/src/csv_file_reader.cc
  measlib/formats/src/csv_file_writer.cc
  measlib/formats/src/csv_stream_reader.cc
  measlib/formats/src/csv_stream_writer.cc
  measlib/formats/src/diadem_file_reader.cc
  measlib/formats/src/diadem_header.cc
  measlib/formats/src/mat_file_writer.cc
  measlib/formats/src/mat_stream_reader.cc
  measlib/formats/src/mat_tdms_stores.cc
  measlib/formats/src/mat_types.cc
  measlib/formats/src/tdms_file_writer.cc
  measlib/formats/src/tdms_reader.cc
  measlib/formats/src/tdms_stream_writer.cc
  measlib/formats/tests/export_folder_test.cc
  measlib/formats/tests/export_store_test.cc
  measlib/formats/tests/mat_tdms_store_test.cc
  measlib/formats/tests/mat_test.cc
  measlib/formats/tests/tdms_test.cc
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
  measlib/script/tests/builtins_math_test.cc
  measlib/script/tests/builtins_string_test.cc
  measlib/script/tests/builtins_time_test.cc
  measlib/script/tests/factories_test.cc
  measlib/script/tests/object_test.cc
  measlib/script/tests/operator_kernels_test.cc
  measlib/script/tests/storage_test.cc
  measlib/script/tests/struct_objects_test.cc
  measlib/script/tests/value_stack_test.cc
  measlib/sequences/src/seq_compile_aggregate.cc
  opcua/securechannel/src/uasecurechannel.cc
  opcua/securechannel/tests/security_test.cc
  opcua/server/src/nodemanagerroot.cc
  opcua/server/src/opcua_instancenodes.cc
  opcua/server/src/service_discovery.cc
  opcua/server/tests/events_test.cc
  opcua/server/tests/filetype_test.cc
  opcua/server/tests/iomanageruanode_test.cc
  opcua/server/tests/methodcall_test.cc
  opcua/server/tests/nodemanager_test.cc
  opcua/tests/testserver/history.cc
  runtime/proto/tests/sum_upload_test.cc
  runtime/proto/tests/vrl_link_test.cc
  runtime/sim/tests/plc_target_test.cc
  runtime/sim/tests/program_test.cc
  runtime/sim/tests/router_test.cc
  server/admin/src/ky_ua_secu_config.cc
  server/admin/src/ky_ua_serverconfig_nm.cc
  server/alarms/src/ky_ua_dynamic_alarm.cc
  server/alarms/src/ky_ua_event_data.cc
  server/alarms/src/ky_ua_evtlog_device.cc
  server/alarms/src/ky_ua_evtlog_nm.cc
  server/alarms/src/ky_ua_evtlog_types.cc
  server/alarms/src/ky_ua_json_events.cc
  server/alarms/tests/evtlog_config_resources_test.cc
  server/alarms/tests/evtlog_nm_test.cc
  server/core/src/runtime_link.cc
  server/core/tests/pubsub_bridge_test.cc
  server/core/tests/server_object_test.cc
  server/core/tests/server_test.cc
  server/core/tests/serverconfig_test.cc
  server/core/tests/ua_node_helpers_test.cc
  server/nodemanagers/src/kpw_sym_upload_nm.cc
  server/nodemanagers/src/ky_ua_nodeset_nm.cc
  server/nodemanagers/src/plc_nm_base.cc
  server/nodemanagers/src/wqj_importer_nm.cc
  server/nodemanagers/src/zqx_importer_nm.cc
  server/nodemanagers/tests/nodeset_nm_test.cc
  server/nodemanagers/tests/sym_upload_nm_test.cc
  server/nodemanagers/tests/text_sym_importer_test.cc
  server/nodemanagers/tests/wqj_importer_test.cc
  server/nodemanagers/tests/zqx_importer_test.cc
  server/platform/src/os_thread.cc
  server/platform/src/ua_helpers.cc
  server/platform/tests/timing_test.cc
  server/plc/src/handle_strategy.cc
  server/plc/src/plc_encoder.cc
  server/plc/src/plc_encoder_structured.cc
  server/plc/src/plc_method_call.cc
  server/plc/src/process_image_strategy.cc
  server/plc/src/types_from_jqm.cc
  server/plc/tests/kpw_device_test.cc
  server/plc/tests/kpw_notifications_test.cc
  server/plc/tests/struct_dictionary_test.cc
  server/plc/tests/types_from_jqm_test.cc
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
