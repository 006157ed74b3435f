# The product's identity, defined once. The plug-in's build settings take it from here, and so do the code
# and the tests, through the generated header plugin/Identity.h (target ombrel_identity).

set(OMBREL_PRODUCT_NAME "Ombrel")
set(OMBREL_VENDOR_NAME "Talvex")
# Reserved example domain: the vendor's web address and contact e-mail.
set(OMBREL_VENDOR_WEBSITE "https://www.talvex.example")
set(OMBREL_VENDOR_EMAIL "support@talvex.example")
set(OMBREL_LV2_URI "https://talvex.example/plugins/ombrel")
set(OMBREL_BUNDLE_ID "example.talvex.ombrel")
set(OMBREL_MANUFACTURER_CODE "Tlvx")
set(OMBREL_PLUGIN_CODE "Mega")
# The build identifier the information panel shows, as the design gives it.
set(OMBREL_BUILD_LABEL "2effb0f")
# The web address as the information panel prints it: without the scheme.
string(REGEX REPLACE "^[a-z]+://" "" OMBREL_VENDOR_WEBSITE_LABEL "${OMBREL_VENDOR_WEBSITE}")

configure_file("${CMAKE_CURRENT_LIST_DIR}/Identity.h.in" "${PROJECT_BINARY_DIR}/generated/plugin/Identity.h" @ONLY)
add_library(ombrel_identity INTERFACE)
target_include_directories(ombrel_identity INTERFACE "${PROJECT_BINARY_DIR}/generated")
