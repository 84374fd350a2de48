# RTP packetization and FEC of libvcodec: the RTP packet object, the stream
# packing and codec packetizers, the FEC front end and the Reed-Solomon code.
# The sources build once into an object library that both libvcodec and the
# tests (which reach the internals) use.
add_library(vcodec_packetization OBJECT
  ${CMAKE_CURRENT_SOURCE_DIR}/com/QxsRtpPacket.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/send/QxsEncStreamPacking.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/send/QxsEncH264Packer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/send/QxsEncVP8Packer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/send/QxsH263Packer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/com/RtpH263Info.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fec/RsFec.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fec/RsFecWrapper.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fec/QxsFecUsers.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fec/XorFecWrapper.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fec/forward_error_correction_internal.cpp)
set_target_properties(vcodec_packetization PROPERTIES
  POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(vcodec_packetization PRIVATE VCODEC_BUILDING=1)
target_include_directories(vcodec_packetization PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/interface
  ${CMAKE_CURRENT_SOURCE_DIR}/com
  ${CMAKE_CURRENT_SOURCE_DIR}/send
  ${CMAKE_CURRENT_SOURCE_DIR}/fec)
target_link_libraries(vcodec_packetization PUBLIC libsysbase bwestimate_interface)

target_sources(libvcodec PRIVATE $<TARGET_OBJECTS:vcodec_packetization>)
target_include_directories(libvcodec PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/com
  ${CMAKE_CURRENT_SOURCE_DIR}/send
  ${CMAKE_CURRENT_SOURCE_DIR}/fec)

confclient_add_gtest(vcodec_packetization_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/com/tests/rtp_packet_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/com/tests/app_msg_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/send/tests/h264_packing_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/send/tests/vp8_packing_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/fec/tests/rs_code_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/fec/tests/rs_fec_packets_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/fec/tests/xor_fec_test.cpp
  LINK vcodec_packetization)

# ffmpeg decodes our RTP and tshark dissects it.
confclient_add_gtest(vcodec_packetization_interop_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/send/tests/h264_rtp_interop_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/send/tests/vp8_rtp_interop_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/send/tests/h263_rtp_interop_test.cpp
  LINK vcodec_packetization
  LABEL interop)
