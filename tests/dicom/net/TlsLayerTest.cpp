// The TLS layer on a toolkit network, with certificates made by openssl.
#include "NetTestSupport.h"

#include "dicom/net/TlsLayer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <openssl/ssl.h>

namespace {

// A requestor network that drops itself.
struct Network
{
    // The toolkit call gets the requestor role with port and timeout 0, and its condition is not
    // checked. The first test asserts that the pointer was set instead, and each test makes its
    // own Network so a layer set on one never carries over to the next.
    Network() { ASC_initializeNetwork(NET_REQUESTOR, 0, 0, &network, 0); }
    ~Network() { ASC_dropNetwork(&network); }
    T_ASC_Network* network = nullptr;
};

} // namespace

class TlsLayerTest : public ::testing::Test
{
protected:
    // The certificates are made once for the whole suite into a temporary folder, and every test
    // builds its paths on that folder's path.
    static void SetUpTestSuite()
    {
        NetTest::openTestLog();
        // This is a raw pointer owned by the suite; TearDownTestSuite deletes it, and only then is
        // the folder and every certificate in it removed.
        dir = new QTemporaryDir;
        ASSERT_TRUE(NetTest::makeCertificates(dir->path(), certs));
    }
    static void TearDownTestSuite() { delete dir; }
    static QTemporaryDir* dir;
    static NetTest::Certificates certs;
};
QTemporaryDir* TlsLayerTest::dir = nullptr;
NetTest::Certificates TlsLayerTest::certs;

TEST_F(TlsLayerTest, InstallsWithMatchingKeyEvenWithoutTrustedCertificates)
{
    Network net;
    ASSERT_NE(net.network, nullptr);
    // An empty trusted list still gives true: a matching key and certificate are all the layer
    // needs to install.
    EXPECT_TRUE(Dicom::setTlsLayer(net.network, certs.clientKey, certs.clientCert, {}));
}

TEST_F(TlsLayerTest, SkipsAnUnreadableTrustedFileAndKeepsTheGoodOne)
{
    // The file has the certificate extension but holds plain text. It is written into the shared
    // suite folder, so it stays there for the later tests.
    const QString broken = dir->path() + "/broken.crt";
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a certificate");
    file.close();
    Network net;
    // The broken file is listed before the good server certificate, so a true result means loading
    // went on past the failure.
    EXPECT_TRUE(Dicom::setTlsLayer(net.network, certs.clientKey, certs.clientCert, {broken, certs.serverCert}));
    const QString log = NetTest::logText();
    // The warning text keeps a space inside each quote, and the count must be exactly one for the
    // broken file. The next check asserts that the good file drew no warning at all.
    EXPECT_EQ(log.count("unable to load certificate file ' " + broken + " ', ignoring"), 1);
    EXPECT_FALSE(log.contains("unable to load certificate file ' " + certs.serverCert));
}

TEST_F(TlsLayerTest, RefusesAKeyOfAnotherCertificateOrMissingFiles)
{
    // The three cases are a key that belongs to another certificate, a missing key file and a
    // missing certificate file. Each must make setTlsLayer return false and leave its own warning
    // in the log.
    struct Case { QString key; QString cert; QString warning; } cases[] = {
        {certs.otherKey, certs.clientCert,
         "private key ' " + certs.otherKey + " ' and certificate ' " + certs.clientCert + " ' do not match"},
        {dir->path() + "/missing.key", certs.clientCert,
         "unable to load private TLS key from ' " + dir->path() + "/missing.key '"},
        {certs.clientKey, dir->path() + "/missing.crt",
         "unable to load certificate from ' " + dir->path() + "/missing.crt '"},
    };
    for (const Case& c : cases) {
        Network net;
        EXPECT_FALSE(Dicom::setTlsLayer(net.network, c.key, c.cert, {certs.serverCert})) << c.warning.toStdString();
        // logText holds the whole log since openTestLog, not just this case's part. The check
        // stays meaningful because each case's warning names different paths.
        EXPECT_TRUE(NetTest::logText().contains(c.warning)) << c.warning.toStdString();
    }
}

TEST_F(TlsLayerTest, KeyWithAPassPhraseCannotBeLoaded)
{
    const QString locked = dir->path() + "/locked.key";
    // openssl rewrites the client key encrypted with AES-256 under a pass phrase. setTlsLayer is
    // given no pass phrase, so loading this key must fail.
    ASSERT_EQ(NetTest::runTool("openssl", {"rsa", "-in", certs.clientKey, "-aes256", "-passout", "pass:secret",
                                           "-out", locked})
                  .exitCode,
              0);
    Network net;
    EXPECT_FALSE(Dicom::setTlsLayer(net.network, locked, certs.clientCert, {}));
}

TEST_F(TlsLayerTest, RelativeKeyPathIsResolvedAgainstTheWorkingFolder)
{
    // The working folder belongs to the whole process, so it is set back afterwards. EXPECT_TRUE
    // does not return early, so the restore always runs.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir->path()));
    Network net;
    // The bare names only resolve because makeCertificates wrote files called client.key and
    // client.crt into the suite folder.
    EXPECT_TRUE(Dicom::setTlsLayer(net.network, "client.key", "client.crt", {}));
    QDir::setCurrent(previous);
}

namespace {

// The suites a layer's context offers, in its order.
QStringList offeredSuites(DcmTLSTransportLayer& layer)
{
    QStringList names;
    // The context's list can be null, so the loop condition checks the pointer before asking for
    // its size.
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(layer.getNativeHandle());
    for (int i = 0; ciphers && i < sk_SSL_CIPHER_num(ciphers); ++i)
        names.append(QString::fromLatin1(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i))));
    return names;
}

} // namespace

// Without a profile setting, an RSA and an ECDSA certificate alike get TLS
// 1.2 and 1.3 only, with ECDHE and AEAD suites; "AES" keeps the old profile.
TEST_F(TlsLayerTest, DefaultProfileOffersEcdheAeadSuitesForRsaAndEcdsa)
{
    const QString ecKey = dir->path() + "/ec.key";
    const QString ecCert = dir->path() + "/ec.crt";
    // The EC key is on P-256 and left unencrypted by -nodes. It is made next to the RSA
    // certificates so both key types face the same expectations.
    ASSERT_EQ(NetTest::runTool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                           "-nodes", "-keyout", ecKey, "-out", ecCert, "-days", "2", "-subj",
                                           "/CN=quarvine-ec"})
                  .exitCode,
              0);
    // The three TLS 1.3 suites come first, then the ECDHE AEAD suites for ECDSA and RSA, 256-bit
    // before 128-bit. A single list is expected for both keys, so the offer does not depend on the
    // certificate's key type.
    const QStringList expected{"TLS_AES_256_GCM_SHA384",        "TLS_CHACHA20_POLY1305_SHA256",
                               "TLS_AES_128_GCM_SHA256",        "ECDHE-ECDSA-AES256-GCM-SHA384",
                               "ECDHE-RSA-AES256-GCM-SHA384",   "ECDHE-ECDSA-AES128-GCM-SHA256",
                               "ECDHE-RSA-AES128-GCM-SHA256"};
    for (const auto& pair : {qMakePair(certs.serverKey, certs.serverCert), qMakePair(ecKey, ecCert)}) {
        // The layer is built as an acceptor with no trusted certificates, and a null pointer means
        // it could not be made.
        std::unique_ptr<DcmTLSTransportLayer> layer = Dicom::makeTlsLayer(NET_ACCEPTOR, pair.first, pair.second, {});
        ASSERT_TRUE(layer) << pair.second.toStdString();
        EXPECT_EQ(offeredSuites(*layer), expected) << pair.second.toStdString();
        EXPECT_EQ(SSL_CTX_get_min_proto_version(layer->getNativeHandle()), TLS1_2_VERSION);
    }
}
