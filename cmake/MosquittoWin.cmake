# The MQTT client library of the Windows build, compiled from the source of the version Linux links,
# which scripts/setup.sh unpacks. No TLS: there is no OpenSSL for mingw to link against, so the
# logger refuses mqtts:// here. No client threads either: the logger drives the network loop itself.
set(ULVAR_MOSQUITTO_SOURCE_DIR /usr/local/src/ulvar-mosquitto/current
    CACHE PATH "folder of the MQTT client library's source for the Windows build")
if(NOT EXISTS ${ULVAR_MOSQUITTO_SOURCE_DIR}/include/mosquitto.h)
  message(FATAL_ERROR "no MQTT client library source in ${ULVAR_MOSQUITTO_SOURCE_DIR}: run scripts/setup.sh")
endif()

set(mosquitto_lib ${ULVAR_MOSQUITTO_SOURCE_DIR}/lib)
add_library(ulvar_mosquitto STATIC
  ${mosquitto_lib}/actions.c ${mosquitto_lib}/alias_mosq.c ${mosquitto_lib}/callbacks.c
  ${mosquitto_lib}/connect.c ${mosquitto_lib}/handle_auth.c ${mosquitto_lib}/handle_connack.c
  ${mosquitto_lib}/handle_disconnect.c ${mosquitto_lib}/handle_ping.c ${mosquitto_lib}/handle_pubackcomp.c
  ${mosquitto_lib}/handle_publish.c ${mosquitto_lib}/handle_pubrec.c ${mosquitto_lib}/handle_pubrel.c
  ${mosquitto_lib}/handle_suback.c ${mosquitto_lib}/handle_unsuback.c ${mosquitto_lib}/helpers.c
  ${mosquitto_lib}/logging_mosq.c ${mosquitto_lib}/loop.c ${mosquitto_lib}/memory_mosq.c
  ${mosquitto_lib}/messages_mosq.c ${mosquitto_lib}/misc_mosq.c ${mosquitto_lib}/mosquitto.c
  ${mosquitto_lib}/net_mosq.c ${mosquitto_lib}/options.c ${mosquitto_lib}/packet_datatypes.c
  ${mosquitto_lib}/packet_mosq.c ${mosquitto_lib}/property_mosq.c ${mosquitto_lib}/read_handle.c
  ${mosquitto_lib}/send_connect.c ${mosquitto_lib}/send_disconnect.c ${mosquitto_lib}/send_mosq.c
  ${mosquitto_lib}/send_publish.c ${mosquitto_lib}/send_subscribe.c ${mosquitto_lib}/send_unsubscribe.c
  ${mosquitto_lib}/socks_mosq.c ${mosquitto_lib}/srv_mosq.c ${mosquitto_lib}/strings_mosq.c
  ${mosquitto_lib}/thread_mosq.c ${mosquitto_lib}/time_mosq.c ${mosquitto_lib}/tls_mosq.c
  ${mosquitto_lib}/utf8_mosq.c ${mosquitto_lib}/util_mosq.c ${mosquitto_lib}/util_topic.c
  ${mosquitto_lib}/will_mosq.c)
# Third-party code: its warnings are not ours to fix, so none of the project's warning flags reach it.
target_compile_options(ulvar_mosquitto PRIVATE -w)
target_compile_definitions(ulvar_mosquitto PRIVATE WIN32 PUBLIC LIBMOSQUITTO_STATIC)
target_include_directories(ulvar_mosquitto PRIVATE ${ULVAR_MOSQUITTO_SOURCE_DIR} ${mosquitto_lib}
                                                   ${ULVAR_MOSQUITTO_SOURCE_DIR}/deps)
target_include_directories(ulvar_mosquitto SYSTEM PUBLIC ${ULVAR_MOSQUITTO_SOURCE_DIR}/include)
target_link_libraries(ulvar_mosquitto PUBLIC ws2_32)
