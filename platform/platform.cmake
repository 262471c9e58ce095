# The web-view platform on WebKitGTK: window, application scheme, bridge, run loop.
include(platform/services/services.cmake)
