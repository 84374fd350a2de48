# Video receiving: bitstream parsers, the frame containers and depacketizer,
# and the software decoder over libavcodec.
find_package(PkgConfig REQUIRED)
# libavcodec is opened with the first decoder (webrtc/avcodec_library.h).
pkg_check_modules(VCODEC_DEC_DEPS REQUIRED IMPORTED_TARGET libavutil)

add_library(vcodec_receiving OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/com/QxsHelpFun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com/QxsH264_sps_parse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com/RtpH263StreamParser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recv/QxsStructInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recv/QxsDecoderFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recv/QxsFrameBuff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recv/QxsDecodersQuery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recv/timestamp_extrapolator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recv/QxsFeedbackTimers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recv/frame_packet_spacing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recv/QxsDecodingEx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/midware/soft/QxsSoftDecoderBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/midware/soft/QxsSoftDecoder.cpp
)
set_target_properties(vcodec_receiving PROPERTIES POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(vcodec_receiving PRIVATE VCODEC_BUILDING=1)
target_include_directories(vcodec_receiving PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}/interface
  ${CMAKE_CURRENT_LIST_DIR}/com
  ${CMAKE_CURRENT_LIST_DIR}/recv
  ${CMAKE_CURRENT_LIST_DIR}/midware/soft)
target_link_libraries(vcodec_receiving PUBLIC libsysbase wrtc bwestimate_interface PkgConfig::VCODEC_DEC_DEPS)
# Headers of the packet object and FEC (their objects come with libvcodec).
target_include_directories(vcodec_receiving PUBLIC ${CMAKE_CURRENT_LIST_DIR}/fec ${CMAKE_CURRENT_LIST_DIR}/send)

target_sources(libvcodec PRIVATE $<TARGET_OBJECTS:vcodec_receiving>)
target_include_directories(libvcodec PRIVATE ${CMAKE_CURRENT_LIST_DIR}/recv)
target_link_libraries(libvcodec PRIVATE PkgConfig::VCODEC_DEC_DEPS)

confclient_add_gtest(vcodec_receiving_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/recv/tests/bitstream_parsers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recv/tests/depacketization_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recv/tests/soft_decoder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recv/tests/frame_assembly_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recv/tests/frame_buffer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recv/tests/frame_buffer_trends_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recv/tests/frame_buffer_threads_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recv/tests/status_and_clock_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recv/tests/decoding_channel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recv/tests/frame_packet_spacing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/h263_packing_test.cpp
  LINK vcodec_receiving vcodec_packetization vcodec_encoding_objs vcodec_sending_objs PkgConfig::VCODEC_AVCODEC)
if(TARGET vcodec_receiving_tests)
  target_include_directories(vcodec_receiving_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/send/tests
    ${CMAKE_CURRENT_LIST_DIR}/recv/tests)
endif()

# ffmpeg sends RTP that our receive path decodes.
confclient_add_gtest(vcodec_receiving_interop_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/recv/tests/rtp_receive_interop_test.cpp
  LINK vcodec_receiving vcodec_packetization vcodec_encoding_objs vcodec_sending_objs PkgConfig::VCODEC_AVCODEC
  LABEL interop)
if(TARGET vcodec_receiving_interop_tests)
  target_include_directories(vcodec_receiving_interop_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/send/tests)
endif()
