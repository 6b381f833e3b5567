# The product's facts, defined here and nowhere else. The generated header
# (ProductFacts.h), the udev rule, the desktop entry, the AppStream metainfo
# and the Debian package all take them from these values.

# The application's name (the single-instance key and the executable's name)
# and its version.
set (KVX_APP_NAME "KVXV23MixerUpdateProgram")
set (KVX_APP_VERSION "0.8.0.0")

# What a user reads in menus and software centres.
set (KVX_DISPLAY_NAME "KVX-V47 Updater")
set (KVX_SUMMARY "Update the firmware of the KVX-V47 USB DJ mixer")

# The mixer in update mode on USB: the maker's vendor id (a placeholder from
# the unassigned top of the range) and the product id, four hex digits each.
set (KVX_USB_VENDOR_ID "fff0")
set (KVX_USB_PRODUCT_ID "0037")

# The update package beside the executable: the preferred name, then the other.
set (KVX_PACKAGE_FILE "KVX-V47_UP.upd")
set (KVX_PACKAGE_FILE_OTHER "KVXDIV2IR_UP.upd")

# The udev rule that gives the mixer's node to the user at the seat.
set (KVX_UDEV_RULE_NAME "70-kvx-v47.rules")

# The installed names: the executable's folder under lib/, the launcher in
# bin/ and the Debian package; the desktop id names the desktop entry, the
# icon and the metainfo.
set (KVX_INSTALL_NAME "kvx-v47-updater")
set (KVX_DESKTOP_ID "org.kvx.V47Updater")
set (KVX_MAINTAINER "KVX V47 updater developers <kvx-v47-updater@example.org>")

# The date of this version's release, for the metainfo.
set (KVX_RELEASE_DATE "2026-12-16")
