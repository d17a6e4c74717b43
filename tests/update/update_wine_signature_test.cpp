// verifyUpdaterSignature on the test updaters, and downloadFile's body rules and bounds.
#include "tests/update/update_wine_support.h"

using namespace FenrowUpdate;
using namespace UpdateWineTest;

namespace {

// ======================================================================================
// verifyUpdaterSignature and downloadFile
// ======================================================================================

class Signature : public UpdateWine {};

TEST_F(Signature, OnlyTheAcceptedPublisherUnderATrustedRootPasses) {
    const std::string folder = work() + "\\plain-folder";
    makeFolders(folder);
    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {updaterVariant("signed"), true},
        {updaterVariant("unsigned"), false},
        {updaterVariant("other-publisher"), false},  // trusted root, wrong signer
        {updaterVariant("rogue-ca"), false},         // right name, untrusted root
        {updaterVariant("self-signed"), false},
        {updaterVariant("tampered"), false},
        {work() + "\\no-such-file.exe", false},
        {folder, false},
    };
    for (const Case& c : cases) EXPECT_EQ(verifyUpdaterSignature(widePath(c.path)), c.accepted) << c.path;
    EXPECT_FALSE(verifyUpdaterSignatureOf(widePath(updaterVariant("signed")), "Someone Else"));
    EXPECT_TRUE(verifyUpdaterSignatureOf(widePath(updaterVariant("other-publisher")), "Someone Else Ltd"));
}

class Download : public UpdateWine {};

TEST_F(Download, BodyRulesAndBounds) {
    const std::string target = work() + "\\dl\\FenrowUpdater.exe";
    makeFolders(work() + "\\dl");
    const std::string signedBytes = readFile(updaterVariant("signed"));
    serve("m/precompiled/FenrowUpdater.exe", signedBytes);

    ASSERT_TRUE(downloadFile(http() + "/files/m/precompiled/FenrowUpdater.exe", widePath(target)));
    EXPECT_EQ(readFile(target), signedBytes);

    // A refused request leaves an earlier file untouched.
    EXPECT_FALSE(downloadFile(http() + "/status/404/precompiled/FenrowUpdater.exe", widePath(target)));
    EXPECT_EQ(readFile(target), signedBytes);

    // A 900-byte error page with status 200 counts as failure and stays in the file.
    EXPECT_FALSE(downloadFile(http() + "/page900/precompiled/FenrowUpdater.exe", widePath(target)));
    EXPECT_EQ(readFile(target).size(), 900u);

    // A length announced over the bound is refused before the file is touched.
    serve("big/precompiled/FenrowUpdater.exe", std::string(8192, 'b'));
    EXPECT_FALSE(downloadFileWithLimit(http() + "/files/big/precompiled/FenrowUpdater.exe", widePath(target), 4096));
    EXPECT_EQ(readFile(target).size(), 900u);
    // A body that streams past the bound without a length: failure, the partial file is gone.
    EXPECT_FALSE(downloadFileWithLimit(http() + "/stream8k/precompiled/FenrowUpdater.exe", widePath(target), 4096));
    EXPECT_FALSE(exists(target));
    EXPECT_TRUE(downloadFileWithLimit(http() + "/stream8k/precompiled/FenrowUpdater.exe", widePath(target), 8192));
    EXPECT_TRUE(downloadFileWithLimit(http() + "/files/big/precompiled/FenrowUpdater.exe", widePath(target), 8192));

    // A server announcing more than 256 MiB is refused before the file is touched.
    EXPECT_FALSE(downloadFile(http() + "/announced-huge/precompiled/FenrowUpdater.exe", widePath(target)));
    EXPECT_EQ(readFile(target).size(), 8192u);

    // The real bound on a body that streams past it without announcing a length.
    EXPECT_FALSE(downloadFile(http() + "/huge-updater/precompiled/FenrowUpdater.exe", widePath(target)));
    EXPECT_FALSE(exists(target));

    EXPECT_FALSE(downloadFile(http() + "/files/m/precompiled/FenrowUpdater.exe", widePath(work() + "\\no\\such\\folder\\x.exe")));
}

}  // namespace
