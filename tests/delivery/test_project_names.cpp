// The one record of the names photos go under in a project: never two photos
// under one name, whatever order they come in, also across restarts.

#include "delivery/project_names.h"

#include <QtTest>

using namespace kestrova;

namespace {

const QString PROJECT = QStringLiteral("https://service/api/projects/p/upload");

GivenName given(const QString& path, const QString& name, qint64 sent_bytes = -1)
{
    GivenName row;
    row.project = PROJECT;
    row.file_path = path;
    row.name = name;
    row.sent_bytes = sent_bytes;
    return row;
}

} // namespace

class TestProjectNames : public QObject
{
    Q_OBJECT

private slots:
    // Each row names its photos in the order given (each string one call of
    // name()), then asks for the name of the last path of the last call.
    void scheme_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QList<QStringList>>("calls");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("expected"); // the name of every path, in order of first appearance

        const QString top = QStringLiteral("/card/IMG_0001.JPG");
        const QString c100 = QStringLiteral("/card/100CANON/IMG_0001.JPG");
        const QString c101 = QStringLiteral("/card/101CANON/IMG_0001.JPG");
        QTest::newRow("alone, each keeps its name")
            << QStringLiteral("/card")
            << QList<QStringList>{{QStringLiteral("/card/a.jpg"), QStringLiteral("/card/100CANON/b.jpg")}}
            << QStringList{} << QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")};
        QTest::newRow("named together: the top keeps it, subfolders take their folder's")
            << QStringLiteral("/card") << QList<QStringList>{{c100, top, c101}} << QStringList{}
            << QStringList{QStringLiteral("100CANON_IMG_0001.JPG"), QStringLiteral("IMG_0001.JPG"),
                           QStringLiteral("101CANON_IMG_0001.JPG")};
        QTest::newRow("card photo first, top-level photo while it is on its way")
            << QStringLiteral("/card") << QList<QStringList>{{c100}, {top}} << QStringList{}
            << QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0001-1.JPG")};
        QTest::newRow("a card joining later takes its folder's name")
            << QStringLiteral("/card") << QList<QStringList>{{top}, {c100}} << QStringList{}
            << QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("100CANON_IMG_0001.JPG")};
        QTest::newRow("a real file with the folder's name")
            << QStringLiteral("/card")
            << QList<QStringList>{{top}, {c101}, {QStringLiteral("/card/101CANON_IMG_0001.JPG")}} << QStringList{}
            << QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("101CANON_IMG_0001.JPG"),
                           QStringLiteral("101CANON_IMG_0001-1.JPG")};
        QTest::newRow("a_b/c against a/b_c")
            << QStringLiteral("/r")
            << QList<QStringList>{{QStringLiteral("/r/c.jpg")},
                                  {QStringLiteral("/r/a_b/c.jpg")},
                                  {QStringLiteral("/r/a/b_c.jpg")},
                                  {QStringLiteral("/r/x/a_b_c.jpg")},
                                  {QStringLiteral("/r/y/b_c.jpg")}}
            << QStringList{}
            << QStringList{QStringLiteral("c.jpg"), QStringLiteral("a_b_c.jpg"), QStringLiteral("b_c.jpg"),
                           QStringLiteral("x_a_b_c.jpg"), QStringLiteral("y_b_c.jpg")};
        QTest::newRow("a made-up name is never one the service holds")
            << QStringLiteral("/card") << QList<QStringList>{{top}, {c100}}
            << QStringList{QStringLiteral("100CANON_IMG_0001.JPG")}
            << QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("100CANON_IMG_0001-1.JPG")};
        QTest::newRow("an own name the service holds stays (the user is asked)")
            << QStringLiteral("/card") << QList<QStringList>{{top}} << QStringList{QStringLiteral("IMG_0001.JPG")}
            << QStringList{QStringLiteral("IMG_0001.JPG")};
    }

    void scheme()
    {
        QFETCH(QString, root);
        QFETCH(QList<QStringList>, calls);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, expected);
        ProjectNames names;
        names.reset(PROJECT, root);
        QHash<QString, qint64> sizes;
        for (const QString& name : listed)
            sizes.insert(name, 10);
        names.listing()->replace(sizes);
        QStringList order;
        for (const QStringList& call : calls) {
            names.name(call);
            for (const QString& path : call)
                if (!order.contains(path))
                    order << path;
        }
        QStringList got;
        for (const QString& path : order)
            got << names.name_for(path);
        QCOMPARE(got, expected);
        // Never two photos under one name.
        QCOMPARE(QSet<QString>(got.cbegin(), got.cend()).size(), got.size());
    }

    // A name given before the program ended is the photo's after the restart,
    // and not given to another; the record tells what its last try sent.
    void theRecordOutlivesTheProgram()
    {
        const QString card = QStringLiteral("/card/100CANON/IMG_0001.JPG");
        const QString top = QStringLiteral("/card/IMG_0001.JPG");
        ProjectNames names;
        names.reset(PROJECT, QStringLiteral("/card"));
        names.load({given(card, QStringLiteral("IMG_0001.JPG"), 1200)});
        QVERIFY(names.loaded());
        names.name({top, card});
        QCOMPARE(names.name_for(card), QStringLiteral("IMG_0001.JPG"));
        QCOMPARE(names.name_for(top), QStringLiteral("IMG_0001-1.JPG"));
        QCOMPARE(names.find(card)->sent_bytes, qint64(1200));
        QCOMPARE(names.find(top)->sent_bytes, qint64(-1));
    }

    // Rename gives a name neither the record nor the service has; a try of it
    // clears the name as the photo's own and is added to what the service
    // holds once stored; another project starts afresh.
    void answersTriesAndAnotherProject()
    {
        const QString a = QStringLiteral("/f/a.jpg");
        ProjectNames names;
        names.reset(PROJECT, QStringLiteral("/f"));
        names.listing()->replace({{QStringLiteral("a.jpg"), 5}, {QStringLiteral("a-1.jpg"), 6}});
        QCOMPARE(names.name_for(a), QStringLiteral("a.jpg"));
        QCOMPARE(names.give_new_name(a), QStringLiteral("a-2.jpg"));
        QCOMPARE(names.holder(QStringLiteral("a-2.jpg")), a);
        QVERIFY(names.holder(QStringLiteral("a.jpg")).isEmpty());

        names.sending(a, 700, 9000, 42);
        QCOMPARE(names.find(a)->sent_bytes, qint64(700));
        QVERIFY(names.find(a)->same_file(9000, 42));
        QVERIFY(!names.listing()->size_of(QStringLiteral("a-2.jpg")));
        names.stored(a);
        QVERIFY(names.listing()->holds(QStringLiteral("a-2.jpg"), 700));

        names.answered(QStringLiteral("/f/b.jpg"), QStringLiteral("skip"), 10, 1);
        QCOMPARE(names.find(QStringLiteral("/f/b.jpg"))->answer, QStringLiteral("skip"));
        // An answer is about a version of which nothing went yet.
        names.answered(a, QStringLiteral("overwrite"), 9100, 43);
        QCOMPARE(names.find(a)->sent_bytes, qint64(-1));

        names.reset(QStringLiteral("other"), QStringLiteral("/f"));
        QVERIFY(!names.loaded());
        QVERIFY(!names.find(a));
        QVERIFY(!names.listing()->known());
    }
};

QTEST_GUILESS_MAIN(TestProjectNames)
#include "test_project_names.moc"
