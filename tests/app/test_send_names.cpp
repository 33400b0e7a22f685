// The names photos of a folder's tree go under on the service, which keeps one
// flat list of names per project: never two photos under one name.

#include "app/send_names.h"

#include <QtTest>

using namespace kestrova;

// Checks the name each photo path gets on the service given the tree's known paths, including
// names already handed out.
class TestSendNames : public QObject
{
    Q_OBJECT

private slots:
    void names_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        // IMG_0001.JPG appears four times here, so rows picking one of those paths test the clash
        // rule.
        const QStringList card{QStringLiteral("/card/IMG_0001.JPG"), QStringLiteral("/card/100CANON/IMG_0001.JPG"),
                               QStringLiteral("/card/101CANON/IMG_0001.JPG"),
                               QStringLiteral("/card/DCIM/102CANON/IMG_0001.JPG"),
                               QStringLiteral("/card/100CANON/IMG_0002.JPG")};
        // The top-level photo keeps its bare name despite the clash, while each one in a subfolder
        // is prefixed with its folders joined by underscores.
        QTest::newRow("top level keeps its name")
            << QStringLiteral("/card") << card << QStringLiteral("/card/IMG_0001.JPG")
            << QStringLiteral("IMG_0001.JPG");
        QTest::newRow("a name no other photo has")
            << QStringLiteral("/card") << card << QStringLiteral("/card/100CANON/IMG_0002.JPG")
            << QStringLiteral("IMG_0002.JPG");
        QTest::newRow("a clash: the subfolder comes first")
            << QStringLiteral("/card") << card << QStringLiteral("/card/101CANON/IMG_0001.JPG")
            << QStringLiteral("101CANON_IMG_0001.JPG");
        // The root is given with a trailing slash here, and must still give the same names as
        // without one.
        QTest::newRow("a clash deeper down")
            << QStringLiteral("/card/") << card << QStringLiteral("/card/DCIM/102CANON/IMG_0001.JPG")
            << QStringLiteral("DCIM_102CANON_IMG_0001.JPG");
        QTest::newRow("alone in a subfolder")
            << QStringLiteral("/card") << QStringList{} << QStringLiteral("/card/100CANON/IMG_0009.JPG")
            << QStringLiteral("IMG_0009.JPG");
        // A path outside the root keeps its bare name.
        QTest::newRow("outside the folder") << QStringLiteral("/card") << card << QStringLiteral("/other/IMG_0001.JPG")
                                            << QStringLiteral("IMG_0001.JPG");
        // Under "/" the first folder becomes the prefix: /b/x.jpg clashes with /a/x.jpg and goes
        // under b_x.jpg.
        QTest::newRow("the root folder") << QStringLiteral("/")
                                         << QStringList{QStringLiteral("/a/x.jpg"), QStringLiteral("/b/x.jpg")}
                                         << QStringLiteral("/b/x.jpg") << QStringLiteral("b_x.jpg");
    }

    void names()
    {
        QFETCH(QString, root);
        QFETCH(QStringList, known);
        QFETCH(QString, path);
        SendNames names;
        // The order is reset, then add, then name_for, as the program would call them.
        names.reset(root);
        names.add(known);
        QTEST(names.name_for(path), "name");
    }

    // A photo that arrives later with a name the tree holds already goes
    // under its own subfolder's; the one sent before it keeps its name; a new
    // folder starts afresh.
    void laterArrivalsAndANewFolder()
    {
        const QString first = QStringLiteral("/card/100CANON/IMG_0001.JPG");
        const QString second = QStringLiteral("/card/101CANON/IMG_0001.JPG");
        SendNames names;
        names.reset(QStringLiteral("/card"));
        names.add({first});
        QCOMPARE(names.name_for(first), QStringLiteral("IMG_0001.JPG"));
        names.add({second});
        QCOMPARE(names.name_for(second), QStringLiteral("101CANON_IMG_0001.JPG"));
        // A name already given to a photo must not change when a later photo clashes with it.
        QCOMPARE(names.name_for(first), QStringLiteral("IMG_0001.JPG"));

        names.reset(QStringLiteral("/card"));
        names.add({first, second});
        // After a reset with both paths known at once, neither keeps the bare name; unlike the run
        // above, both get their folder prefix.
        QCOMPARE(names.name_for(first), QStringLiteral("100CANON_IMG_0001.JPG"));
        QCOMPARE(names.name_for(second), QStringLiteral("101CANON_IMG_0001.JPG"));
    }
};

QTEST_MAIN(TestSendNames)
#include "test_send_names.moc"
