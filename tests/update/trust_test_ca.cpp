// Adds the tests' own CA certificate (DER file) to the local-machine Root store of the
// throw-away test prefix, so that the loopback HTTPS server and the signed test updater are
// trusted there and nowhere else. Exit code 0 on success.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 3;
    std::vector<BYTE> der(65536);
    const size_t n = std::fread(der.data(), 1, der.size(), f);
    std::fclose(f);
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!root) return 4;
    const BOOL ok = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), DWORD(n),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(root, 0);
    return ok ? 0 : 5;
}
