# Libraries of the codecs, text, XML and SVG parts of kxgfx. Included by kxgfx/CMakeLists.txt
# after zel_kxgfx is defined; the libraries are public so that the tests can make fixtures with the encoders; no public header includes them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KXGFX_MEDIA REQUIRED IMPORTED_TARGET
    libpng libjpeg libwebp libwebpdemux libexif libheif freetype2 harfbuzz fontconfig expat
    librsvg-2.0 cairo zlib)
find_library(KXGFX_GIF_LIBRARY gif REQUIRED)
find_path(KXGFX_GIF_INCLUDE gif_lib.h REQUIRED)
target_link_libraries(zel_kxgfx PUBLIC PkgConfig::KXGFX_MEDIA ${KXGFX_GIF_LIBRARY})
target_include_directories(zel_kxgfx PUBLIC ${KXGFX_GIF_INCLUDE})
