// Every address and identity the update client needs that is not part of a stored file
// format: one table, one place. Each address may be overridden in settings.ini, section
// [Updates]; a value that is not of the right shape falls back to the built-in default.
#pragma once

#include <cstddef>

enum class AddressKind {
    Host,     // host name with an optional ":port"; no scheme, no path
    WebPage,  // an http:// or https:// address handed to the shell to open in the browser
};

struct UpdateAddressSetting {
    const char* key;             // key in section [Updates] of settings.ini
    const char* builtInDefault;  // used when the key is missing, empty or malformed
    size_t longestValue;         // bytes kept from settings.ini (longer values are cut)
    AddressKind kind;
};

enum UpdateAddress { kAddressRawHost, kAddressReleasePage, kAddressPortalPage, kNumUpdateAddresses };

constexpr UpdateAddressSetting kUpdateAddressSettings[kNumUpdateAddresses] = {
    // The release repository's raw-file host: manifest and updater when no mirror answers.
    {"RawHost", "raw.githubusercontent.com", 255, AddressKind::Host},
    // Opened when no verified updater can be found or downloaded.
    {"ReleasePage", "https://github.com/quillon/fenrow-release", 511, AddressKind::WebPage},
    // Opened by the panel's RELEASE PORTAL button and the message box's No.
    {"PortalPage", "https://github.com/quillon/fenrow-release/releases/latest", 511,
     AddressKind::WebPage},
};

// Path of the manifest and of the updater on the raw-file host.
constexpr const char* kDefaultManifestPath = "/quillon/fenrow-release/main/version_manifest.json";
constexpr const char* kDefaultUpdaterPath =
    "/quillon/fenrow-release/main/precompiled/FenrowUpdater.exe";

// The signer (certificate subject common name) an updater program must carry before it is
// started. Deliberately NOT a settings.ini key: that file is writable by anything running as
// the user, and the updater is started elevated. Override at build time only.
#ifndef FENROW_UPDATER_PUBLISHER
#define FENROW_UPDATER_PUBLISHER "Fenrow Audio LLC"
#endif
constexpr const char* kAcceptedUpdaterPublisher = FENROW_UPDATER_PUBLISHER;
