# The deliverables and, for each, the deliverables it may link. Nothing links
# libmediaapi, and confclient links none of the media libraries: it reaches
# them through libmediasdk (the media trace hook included).
set(CONFCLIENT_DELIVERABLES
    confclient libsysbase libvcodec libvengine libbwestimate libvcapture libvrender
    libscreencap libdocsource libmediaapi)
set(CONFCLIENT_ALLOWED_confclient "")
set(CONFCLIENT_ALLOWED_libsysbase "")
set(CONFCLIENT_ALLOWED_libvcodec libsysbase libbwestimate)
set(CONFCLIENT_ALLOWED_libvengine libvcodec libbwestimate libsysbase)
set(CONFCLIENT_ALLOWED_libbwestimate libsysbase)
set(CONFCLIENT_ALLOWED_libvcapture libscreencap libdocsource libsysbase)
set(CONFCLIENT_ALLOWED_libvrender libsysbase)
set(CONFCLIENT_ALLOWED_libscreencap libsysbase)
set(CONFCLIENT_ALLOWED_libdocsource libsysbase)
set(CONFCLIENT_ALLOWED_libmediaapi libvengine libvcodec libvcapture libvrender libsysbase)
