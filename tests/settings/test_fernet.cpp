/*
 * Checks the fernet module's key generation, encryption, decryption and lenient Base64 decoding
 * against Python's cryptography Fernet as a reference. Each comparison puts its inputs in a JSON
 * document and runs a Python snippet through pythonJson with that document on standard input. It
 * then compares the JSON the snippet prints with what fernet returns for the same input. The
 * damage tests rely on the token layout of a version byte, an 8-byte big-endian timestamp, a
 * 16-byte IV, the ciphertext and a 32-byte HMAC.
 */
#include <QtTest>

#include "python_oracle.h"
#include "store/fernet.h"

#include <nlohmann/json.hpp>

using namespace kestrova;

namespace {

// Python snippets share this prelude: the reference implementation and the
// primitives to build tokens that are well signed but malformed inside.
const char* const kPrelude = "import base64, json, sys, os, struct\n"
                             "from cryptography.fernet import Fernet, InvalidToken\n"
                             "from cryptography.hazmat.primitives import hashes, hmac\n"
                             "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n";

// Prepends the prelude, feeds input on stdin and parses stdout. A failed run logs stderr and
// yields null JSON, and unparsable output yields a discarded value because exceptions are turned
// off. Either way the callers' is_string/is_object checks fail instead of throwing.
nlohmann::json pythonJson(const QString& body, const QByteArray& input)
{
    const auto r = kestrova::test::runPython(QString::fromLatin1(kPrelude) + body, input);
    if (r.exit_code != 0)
        qWarning("python: %s", r.err.constData());
    return r.exit_code == 0 ? nlohmann::json::parse(r.out.toStdString(), nullptr, false) : nlohmann::json();
}

// Keeps the '=' padding, as keys and tokens carry it, so 32 raw bytes become 44 characters.
QByteArray b64(const QByteArray& raw)
{
    return raw.toBase64(QByteArray::Base64UrlEncoding);
}

// Uses Qt's decoder, not fernet's, so tests can take a token apart without depending on the code
// under test.
QByteArray unb64(const QByteArray& text)
{
    return QByteArray::fromBase64(text, QByteArray::Base64UrlEncoding);
}

QByteArray bytes(const std::string& s)
{
    return QByteArray::fromStdString(s);
}

// A fixed valid key, so tokens made with a given time and IV can be reproduced and compared with
// the reference.
const QByteArray kKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";

} // namespace

// QtTest runs each private slot as a test, and a slot named X_data supplies the rows that X reads
// with QFETCH.
class TestFernet : public QObject
{
    Q_OBJECT

private slots:
    void keysAreRandomUrlSafeBase64()
    {
        const QByteArray a = fernet::generate_key();
        const QByteArray b = fernet::generate_key();
        // 32 bytes are ten groups of three plus two bytes, so eleven groups of four characters,
        // the last ending in one '='.
        QCOMPARE(a.size(), 44);
        QVERIFY(a != b);
        QVERIFY(a.endsWith('='));
        // The decoder returns an optional, which is empty on rejected text, so it is checked
        // before the size.
        const auto raw = fernet::urlsafe_b64decode(a);
        QVERIFY(raw);
        QCOMPARE(raw->size(), 32);
    }

    // Byte-for-byte the same token as the reference implementation for the same key, time and IV.
    void tokensMatchTheReference_data()
    {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<qulonglong>("timestamp");
        QTest::newRow("Fernet reference vector") << QByteArray("hello") << qulonglong(499162800);
        QTest::newRow("empty") << QByteArray() << qulonglong(0);
        // With PKCS7 padding, 15 bytes fill one 16-byte block, while 16 and 17 bytes both need two
        // blocks. These rows cover the block boundary.
        QTest::newRow("15 bytes") << QByteArray(15, 'a') << qulonglong(1700000000);
        QTest::newRow("16 bytes") << QByteArray(16, 'b') << qulonglong(1700000001);
        // Timestamps 0 and all ones exercise both ends of the 8-byte timestamp field.
        QTest::newRow("17 bytes") << QByteArray(17, 'c') << qulonglong(4102444800);
        QTest::newRow("thai") << QStringLiteral("รหัสผ่าน ✓").toUtf8() << qulonglong(1718000000);
        QTest::newRow("binary") << QByteArray("\x00\xff\x80\n\r", 5) << qulonglong(0xFFFFFFFFFFFFFFFFull);
        QTest::newRow("long") << QByteArray(1000, 'x') << qulonglong(1);
    }

    void tokensMatchTheReference()
    {
        QFETCH(QByteArray, plaintext);
        QFETCH(qulonglong, timestamp);
        // A fixed IV makes the token deterministic; encrypt would choose a random one.
        const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        const QByteArray ours = fernet::encrypt_at(kKey, plaintext, timestamp, iv);

        // The plaintext travels as hex so binary and UTF-8 bytes pass through JSON unchanged.
        const nlohmann::json in = {{"key", kKey.toStdString()},
                                   {"plain", plaintext.toHex().toStdString()},
                                   {"ts", timestamp},
                                   {"iv", iv.toHex().toStdString()}};
        // The reference's public encrypt picks the time and IV itself, so its underscore method
        // that takes both as arguments is used instead.
        const auto out = pythonJson(
            QStringLiteral("a = json.load(sys.stdin)\n"
                           "f = Fernet(a['key'].encode())\n"
                           "t = f._encrypt_from_parts(bytes.fromhex(a['plain']), a['ts'], bytes.fromhex(a['iv']))\n"
                           "print(json.dumps(t.decode()))\n"),
            QByteArray::fromStdString(in.dump()));
        QVERIFY(out.is_string());
        QCOMPARE(ours, bytes(out.get<std::string>()));
        // value_or turns a refused token into a marker that can never equal any plaintext row, so
        // the failure shows in the comparison.
        QCOMPARE(fernet::decrypt(kKey, ours).value_or(QByteArray("<failed>")), plaintext);
        // A literal expected token catches a change that both implementations would otherwise
        // share.
        if (QTest::currentDataTag() == QByteArray("Fernet reference vector"))
            QCOMPARE(ours, QByteArray("gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_"
                                      "5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA=="));
    }

    // Random keys and IVs both ways: the reference reads ours, we read the reference's.
    void tokensAreInterchangeable()
    {
        // Covers an empty plaintext, multi-byte UTF-8 and an embedded NUL, which must survive as
        // bytes, not as C strings.
        const QList<QByteArray> plaintexts = {QByteArray(), QByteArray("pw"), QStringLiteral("ผ่าน🔑").toUtf8(),
                                              QByteArray(64, 'z'), QByteArray("a\0b", 3)};
        nlohmann::json ours = nlohmann::json::array();
        for (const QByteArray& p : plaintexts) {
            // A fresh key per entry means a token decrypted under the wrong entry's key would
            // fail.
            const QByteArray key = fernet::generate_key();
            ours.push_back({{"key", key.toStdString()},
                            {"token", fernet::encrypt(key, p).toStdString()},
                            {"plain", p.toHex().toStdString()}});
        }
        // For each entry Python decrypts our token and, in the same run, makes its own key and
        // token for the same plaintext, which the loop below decrypts.
        const auto out = pythonJson(QStringLiteral("res = {'decrypted': [], 'made': []}\n"
                                                   "for e in json.load(sys.stdin):\n"
                                                   "    p = Fernet(e['key'].encode()).decrypt(e['token'].encode())\n"
                                                   "    res['decrypted'].append(p.hex() == e['plain'])\n"
                                                   "    k = Fernet.generate_key()\n"
                                                   "    res['made'].append({'key': k.decode(), 'token': "
                                                   "Fernet(k).encrypt(bytes.fromhex(e['plain'])).decode(),"
                                                   " 'plain': e['plain']})\n"
                                                   "print(json.dumps(res))\n"),
                                    QByteArray::fromStdString(ours.dump()));
        QVERIFY(out.is_object());
        // One true per plaintext, in input order, so a mismatch points to the failing entry.
        QCOMPARE(out["decrypted"], nlohmann::json::array({true, true, true, true, true}));
        for (const auto& e : out["made"]) {
            const auto plain = fernet::decrypt(bytes(e["key"]), bytes(e["token"]));
            QVERIFY(plain);
            QCOMPARE(plain->toHex(), bytes(e["plain"]));
        }
    }

    // Tokens signed with the right key but wrong inside; the reference refuses each of them too.
    void wellSignedButMalformedTokensAreRefused()
    {
        // The HMAC is computed over the hand-built data with the key's first 16 bytes. Only the
        // checks that follow a valid signature can reject these tokens. AES uses the last 16
        // bytes. 'good' is 'secret' plus ten bytes of value ten, one block with valid padding.
        const auto out =
            pythonJson(QStringLiteral("key = json.load(sys.stdin)\n"
                                      "raw = base64.urlsafe_b64decode(key)\n"
                                      "sk, ek = raw[:16], raw[16:]\n"
                                      "iv = bytes(range(16))\n"
                                      "def aes(data):\n"
                                      "    e = Cipher(algorithms.AES(ek), modes.CBC(iv)).encryptor()\n"
                                      "    return e.update(data) + e.finalize()\n"
                                      "def token(version, body):\n"
                                      "    data = bytes([version]) + struct.pack('>Q', 1700000000) + iv + body\n"
                                      "    h = hmac.HMAC(sk, hashes.SHA256()); h.update(data)\n"
                                      "    return base64.urlsafe_b64encode(data + h.finalize()).decode()\n"
                                      "good = aes(b'secret' + bytes([10]) * 10)\n"
                                      "cases = {\n"
                                      "  'well formed': token(0x80, good),\n"
                                      "  'version 0x81': token(0x81, good),\n"
                                      "  'version 0x00': token(0x00, good),\n"
                                      "  'zero padding byte': token(0x80, aes(b'A' * 15 + b'\\x00')),\n"
                                      "  'padding byte 17': token(0x80, aes(b'A' * 15 + b'\\x11')),\n"
                                      "  'inconsistent padding': token(0x80, aes(b'A' * 13 + b'\\x01\\x02\\x03')),\n"
                                      "  'no ciphertext': token(0x80, b''),\n"
                                      "  'ciphertext not whole blocks': token(0x80, good + b'xyz'),\n"
                                      "}\n"
                                      "res = {}\n"
                                      "for name, t in cases.items():\n"
                                      "    try:\n"
                                      "        Fernet(key.encode()).decrypt(t.encode()); ok = True\n"
                                      "    except InvalidToken:\n"
                                      "        ok = False\n"
                                      "    res[name] = {'token': t, 'python_accepts': ok}\n"
                                      "print(json.dumps(res))\n"),
                       QByteArray::fromStdString(nlohmann::json(kKey.toStdString()).dump()));
        QVERIFY(out.is_object());
        // Counting the eight cases makes sure none went missing before the loop.
        QCOMPARE(out.size(), std::size_t(8));
        for (auto it = out.begin(); it != out.end(); ++it) {
            const bool wellFormed = it.key() == "well formed";
            // The reference must accept only the well-formed case, which shows each other case is
            // really invalid.
            QVERIFY2(it.value()["python_accepts"].get<bool>() == wellFormed, it.key().c_str());
            const auto plain = fernet::decrypt(kKey, bytes(it.value()["token"]));
            QVERIFY2(plain.has_value() == wellFormed, it.key().c_str());
            if (wellFormed)
                QCOMPARE(*plain, QByteArray("secret"));
        }
    }

    void damagedTokensAreRefused_data()
    {
        // 28 plaintext bytes pad to 32, so the raw token is 1+8+16+32+32 = 89 bytes.
        const QByteArray token = fernet::encrypt(kKey, "correct horse battery staple");
        const QByteArray raw = unb64(token);
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("token");

        QTest::newRow("empty") << kKey << QByteArray();
        QTest::newRow("other key") << fernet::generate_key() << token;
        QTest::newRow("malformed key") << QByteArray("not a key") << token;
        // Valid Base64, but 16 bytes where a key needs 32.
        QTest::newRow("short key") << b64(QByteArray(16, 'k')) << token;
        // Flips the lowest bit of the final MAC byte.
        QTest::newRow("last MAC byte flipped") << kKey << b64(raw.left(raw.size() - 1) + char(raw.back() ^ 1));
        QTest::newRow("ciphertext byte flipped") << kKey << [&] {
            QByteArray r = raw;
            // Index 30 lies past the 25 header bytes (version, timestamp, IV), inside the first
            // ciphertext block.
            r[30] = char(r[30] ^ 0x40);
            return b64(r);
        }();
        QTest::newRow("timestamp changed") << kKey << [&] {
            QByteArray r = raw;
            // Index 8 is the last timestamp byte (bytes 1 to 8), so the signed data changes while
            // the length stays valid.
            r[8] = char(r[8] + 1);
            return b64(r);
        }();
        // Removes the last 16-byte ciphertext block but keeps the 32-byte MAC: 89 - 48 + 32 = 73
        // bytes, a plausible length whose MAC no longer matches.
        QTest::newRow("one block cut") << kKey << b64(raw.left(raw.size() - 48) + raw.right(32));
        // 57 bytes remain, so there is no MAC at all.
        QTest::newRow("MAC cut") << kKey << b64(raw.left(raw.size() - 32));
        QTest::newRow("only the version") << kKey << b64(QByteArray(1, '\x80'));
        // One byte under the smallest possible token, 1+8+16+16+32 = 73.
        QTest::newRow("72 bytes") << kKey << b64(raw.left(72));
    }

    void damagedTokensAreRefused()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, token);
        // Every row must be refused by returning an empty optional, not by throwing.
        QVERIFY(!fernet::decrypt(key, token).has_value());
    }

    // Every single-bit change and every truncation of a real token is refused.
    void everyDamageIsRefused()
    {
        // "pw" pads to one block, so the raw token is 73 bytes: 584 single-bit flips and prefixes
        // of length 0 to 72.
        const QByteArray raw = unb64(fernet::encrypt(kKey, "pw"));
        for (int i = 0; i < raw.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                QByteArray r = raw;
                r[i] = char(r[i] ^ (1 << bit));
                QVERIFY2(!fernet::decrypt(kKey, b64(r)), qPrintable(QStringLiteral("byte %1 bit %2").arg(i).arg(bit)));
            }
        }
        for (int n = 0; n < raw.size(); ++n)
            QVERIFY2(!fernet::decrypt(kKey, b64(raw.left(n))), qPrintable(QString::number(n)));
        // The undamaged token still decrypts, so the refusals above come from the damage alone.
        QCOMPARE(fernet::decrypt(kKey, b64(raw)).value_or(QByteArray()), QByteArray("pw"));
    }

    void encryptRefusesBadKeysAndIvs()
    {
        // A key that is not a valid 32-byte key makes encrypt throw instead of producing a token.
        QVERIFY_EXCEPTION_THROWN(fernet::encrypt("short", "pw"), std::runtime_error);
        // A 15-byte IV is also refused; the IV field must be exactly one 16-byte block.
        QVERIFY_EXCEPTION_THROWN(fernet::encrypt_at(kKey, "pw", 0, QByteArray(15, '\0')), std::runtime_error);
    }

    // Keys and tokens as they may come from files written by other tools: what
    // the reference reads we read to the same plaintext, what it refuses we refuse.
    void readLikeTheReference_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<bool>("accepted");

        // 28 bytes of plaintext make 89 bytes of token: one "=" of padding.
        const QByteArray token = fernet::encrypt(kKey, "correct horse battery staple");
        // 89 bytes are 29 groups of three plus two, so 30 groups with one '='. The padding rows
        // below depend on this.
        QVERIFY(token.endsWith('=') && !token.endsWith("=="));
        // Maps the URL-safe characters to the standard alphabet.
        const auto standard = [](QByteArray text) { return text.replace('-', '+').replace('_', '/'); };
        const QByteArray standardToken = [&] {
            // Tokens are random: take one whose standard Base64 really differs from the URL-safe form.
            for (;;) {
                const QByteArray t = fernet::encrypt(kKey, "correct horse battery staple");
                // A token with neither '-' nor '_' would map to itself and test nothing, so
                // another is drawn.
                if (t != standard(t))
                    return standard(t);
            }
        }();
        // The key row in the standard alphabet only means something if the key contains '-' or
        // '_'.
        QVERIFY(kKey != standard(kKey));

        QTest::newRow("as written") << kKey << token << true;
        QTest::newRow("key with a trailing line feed") << kKey + '\n' << token << true;
        QTest::newRow("key with CR LF") << kKey + "\r\n" << token << true;
        QTest::newRow("key in the standard alphabet") << standard(kKey) << token << true;
        QTest::newRow("key with spaces inside") << kKey.left(20) + "  " + kKey.mid(20) << token << true;
        // 43 characters are not a whole number of four-character groups.
        QTest::newRow("key without its padding") << kKey.left(43) << token << false;
        // Both decode cleanly; only the decoded length, 31 or 33 bytes instead of 32, is wrong.
        QTest::newRow("key of 31 bytes") << b64(unb64(kKey).left(31)) << token << false;
        QTest::newRow("key of 33 bytes") << b64(unb64(kKey) + 'k') << token << false;
        QTest::newRow("empty key") << QByteArray() << token << false;
        QTest::newRow("token with a trailing line feed") << kKey << token + '\n' << true;
        QTest::newRow("token in the standard alphabet") << kKey << standardToken << true;
        // The inserted '*' is skipped, which leaves the original 120 alphabet characters.
        QTest::newRow("token with a character outside the alphabet inserted")
            << kKey << token.left(10) + '*' + token.mid(10) << true;
        // Decoding ends at the padding, so the trailing group is ignored.
        QTest::newRow("token with text after its padding") << kKey << token + "AAAA" << true;
        QTest::newRow("token without its padding") << kKey << QByteArray(token).replace('=', "") << false;
        // Replacing a character with '*' leaves 119 alphabet characters, one short of whole
        // groups.
        QTest::newRow("token with a character replaced by one outside the alphabet")
            << kKey << QByteArray(token).replace(4, 1, "*") << false;
        QTest::newRow("token with padding inside") << kKey << token.left(8) + "====" + token.mid(12) << false;
        // Swapping the final '=' for "A=" gives 121 characters, which no longer form whole groups.
        QTest::newRow("token with a character appended") << kKey << token.chopped(1) + "A=" << false;
    }

    void readLikeTheReference()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, token);
        QFETCH(bool, accepted);

        // Both sides get the exact same bytes: key and token travel as hex so line feeds, spaces
        // and '*' reach Python unchanged.
        const std::optional<QByteArray> ours = fernet::decrypt(key, token);
        const nlohmann::json in = {{"key", key.toHex().toStdString()}, {"token", token.toHex().toStdString()}};
        // ValueError covers keys that Fernet's constructor rejects, and InvalidToken covers
        // refused tokens. Both print null.
        const auto reference =
            pythonJson(QStringLiteral("a = json.load(sys.stdin)\n"
                                      "try:\n"
                                      "    f = Fernet(bytes.fromhex(a['key']))\n"
                                      "    print(json.dumps(f.decrypt(bytes.fromhex(a['token'])).hex()))\n"
                                      "except (ValueError, InvalidToken):\n"
                                      "    print(json.dumps(None))\n"),
                       QByteArray::fromStdString(in.dump()));
        // Anything other than null or a string means the snippet itself went wrong, and its dump
        // is shown.
        QVERIFY2(reference.is_null() || reference.is_string(), reference.dump().c_str());
        QCOMPARE(reference.is_string(), accepted);
        QCOMPARE(ours.has_value(), accepted);
        if (accepted) {
            QCOMPARE(*ours, QByteArray("correct horse battery staple"));
            QCOMPARE(ours->toHex(), bytes(reference.get<std::string>()));
        }
    }

    void base64LikeTheReference_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("decoded");
        QTest::newRow("empty") << QByteArray() << true << QByteArray();
        QTest::newRow("one byte") << QByteArray("QQ==") << true << QByteArray("A");
        QTest::newRow("two bytes") << QByteArray("QUI=") << true << QByteArray("AB");
        QTest::newRow("three bytes") << QByteArray("QUJD") << true << QByteArray("ABC");
        QTest::newRow("url alphabet") << QByteArray("-_-_") << true << QByteArray::fromHex("fbffbf");
        QTest::newRow("standard alphabet") << QByteArray("+/+/") << true << QByteArray::fromHex("fbffbf");
        // 'R' carries bits beyond the single decoded byte; they are dropped, not rejected.
        QTest::newRow("stray bits ignored") << QByteArray("QR==") << true << QByteArray("A");
        QTest::newRow("line feed at the end") << QByteArray("QUJD\n") << true << QByteArray("ABC");
        QTest::newRow("line feed inside") << QByteArray("QU\nJD") << true << QByteArray("ABC");
        // The byte above ASCII is skipped like any other character outside the alphabet.
        QTest::newRow("byte above ASCII skipped") << QByteArray("Q\x80Q==") << true << QByteArray("A");
        QTest::newRow("only padding") << QByteArray("====") << true << QByteArray();
        // The leading '=' comes before any data and does not end decoding.
        QTest::newRow("padding before a group") << QByteArray("=QUJD") << true << QByteArray("ABC");
        QTest::newRow("text after the padding") << QByteArray("QQ==QUJD") << true << QByteArray("A");
        QTest::newRow("padding after a whole group") << QByteArray("QUJD==") << true << QByteArray("ABC");
        QTest::newRow("three pads") << QByteArray("Q===") << false << QByteArray();
        QTest::newRow("short padding") << QByteArray("QQ=") << false << QByteArray();
        QTest::newRow("no padding") << QByteArray("QQ") << false << QByteArray();
        QTest::newRow("one character") << QByteArray("Q") << false << QByteArray();
        // The space is skipped, which leaves three characters, one short of a group.
        QTest::newRow("space leaves a group short") << QByteArray("QU I") << false << QByteArray();
        QTest::newRow("five characters") << QByteArray("QUJDQ") << false << QByteArray();
    }

    void base64LikeTheReference()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, decoded);
        // The decoder accepts both alphabets and is called directly, outside any token.
        const auto result = fernet::urlsafe_b64decode(text);
        QCOMPARE(result.has_value(), valid);
        if (valid)
            QCOMPARE(*result, decoded);
    }

    // Random texts over the characters that matter, decoded here and by the reference.
    void base64AgreesWithTheReferenceOnRandomText()
    {
        // Letters with different low bits, the extra characters of both alphabets, padding,
        // whitespace, '*' and a byte above ASCII, the classes the table above treats differently.
        const QByteArray alphabet("AQgw-_+/=\n *\x80");
        // A fixed seed makes any failing text reproducible from the printed hex.
        QRandomGenerator rng(20240611);
        nlohmann::json texts = nlohmann::json::array();
        for (int i = 0; i < 4000; ++i) {
            QByteArray text;
            // Lengths 0 to 13 span several groups, so padding can fall inside, at or past a group
            // boundary.
            const int length = int(rng.bounded(14));
            for (int j = 0; j < length; ++j)
                text += alphabet.at(int(rng.bounded(alphabet.size())));
            texts.push_back(text.toHex().toStdString());
        }
        // binascii.Error marks text the reference refuses, recorded as null to line up by index
        // with the inputs.
        const auto out =
            pythonJson(QStringLiteral("import binascii\n"
                                      "res = []\n"
                                      "for t in json.load(sys.stdin):\n"
                                      "    try:\n"
                                      "        res.append(base64.urlsafe_b64decode(bytes.fromhex(t)).hex())\n"
                                      "    except binascii.Error:\n"
                                      "        res.append(None)\n"
                                      "print(json.dumps(res))\n"),
                       QByteArray::fromStdString(texts.dump()));
        QVERIFY(out.is_array());
        QCOMPARE(out.size(), texts.size());
        int valid = 0;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Rebuilds each input from the same hex that Python received.
            const QByteArray text = QByteArray::fromHex(bytes(texts[i].get<std::string>()));
            const auto ours = fernet::urlsafe_b64decode(text);
            const bool reference_valid = out[i].is_string();
            valid += reference_valid ? 1 : 0;
            QVERIFY2(ours.has_value() == reference_valid, text.toHex().constData());
            if (reference_valid)
                QVERIFY2(ours->toHex() == bytes(out[i].get<std::string>()), text.toHex().constData());
        }
        // Both verdicts occur often enough for the comparison to mean something.
        QVERIFY(valid > 400 && valid < 3600);
    }
};

// Runs the tests without a GUI application object. The moc include that follows is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestFernet)
#include "test_fernet.moc"
