// The configuration centre's loader: the input is a document as `kpivra-shell --cfx` reads it.
// A refused document changes nothing and tells why; an accepted one, written back in the same
// format, loads to the same trees.

#include "fuzzcheck.h"
#include "host/hostcfxcenter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The state every input starts from, so that a refused document has data to leave alone.
const QByteArray startingDocument = R"({"projects": {"1988": {"id": 1988, "group": true,
    "children": [{"id": 5001, "data": {"url": "http://127.0.0.1:18488/index.html"}}]}}})";

// Counts the change calls the centre makes for a watched id. It is a QObject with a declared slot
// because addWatch() is given the slot through SLOT(), which finds it by its signature; the moc
// include at the end of the file supplies the code for that.
class WatchCounter : public QObject
{
    Q_OBJECT
public:
    int calls = 0;

public slots:
    void onChange(qint64, qint64) { ++calls; }
};

// Recurses through arrays and objects; a value that is none of the five tested types is written as
// null.
QJsonValue valueToJson(const QSharedPointer<CfxValue> &value)
{
    if (value->isBoolType())
        return value->boolValue();
    if (value->isDoubleType())
        return value->doubleValue();
    if (value->isStringType())
        return value->stringValue();
    if (value->isArrayType()) {
        QJsonArray items;
        for (const QSharedPointer<CfxValue> &item : value->arrayValue())
            items.append(valueToJson(item));
        return items;
    }
    if (value->isObjectType()) {
        QJsonObject members;
        // The map is kept in a variable so that both iterators of the loop come from the same
        // object.
        const QMap<QString, QSharedPointer<CfxValue>> object = value->obejctValue();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            members.insert(it.key(), valueToJson(it.value()));
        return members;
    }
    return QJsonValue::Null;
}

// A node in the document format (docs/host.md).
QJsonObject nodeToJson(const CfxNode &node)
{
    QJsonObject json{{QStringLiteral("id"), double(node.getId())}, {QStringLiteral("group"), node.isGroup()}};
    // A node is written with either children or data, never both: isGroup() decides, and the
    // recursion ends at nodes that are no groups or have no children.
    if (node.isGroup()) {
        QJsonArray children;
        for (const QSharedPointer<CfxNode> &child : node.getChild())
            children.append(nodeToJson(*child));
        json.insert(QStringLiteral("children"), children);
    } else {
        QJsonObject data;
        const QMap<QString, QSharedPointer<CfxValue>> values = node.getData();
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            data.insert(it.key(), valueToJson(it.value()));
        json.insert(QStringLiteral("data"), data);
    }
    return json;
}

// Reads the ids from the raw document and not from the centre, so that a project the loader lost
// is noticed. A key that is no number becomes 0, and documentOf() then fails unless there is a
// project 0.
QList<qint64> projectIds(const QByteArray &document)
{
    QList<qint64> ids;
    const QJsonObject projects = QJsonDocument::fromJson(document).object().value(QStringLiteral("projects")).toObject();
    for (auto it = projects.constBegin(); it != projects.constEnd(); ++it)
        ids.append(it.key().toLongLong());
    return ids;
}

QByteArray documentOf(const HostCfxCenter &center, const QList<qint64> &ids)
{
    QJsonObject projects;
    for (const qint64 id : ids) {
        const QSharedPointer<CfxNode> node = center.getData(id);
        FUZZ_CHECK(node && node->getId() == id);
        projects.insert(QString::number(id), nodeToJson(*node));
    }
    // QJsonObject keeps its keys sorted, so equal trees give equal bytes whatever order the ids
    // came in.
    return QJsonDocument(QJsonObject{{QStringLiteral("projects"), projects}}).toJson(QJsonDocument::Compact);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    HostCfxCenter center;
    WatchCounter watcher;
    FUZZ_CHECK(center.loadFromJson(startingDocument, nullptr));
    FUZZ_CHECK(center.addWatch(5001, &watcher, SLOT(onChange(qint64, qint64))));
    // Holding the pointer keeps the old node alive, so the comparison after a refusal shows that
    // the very same node is still in place, not just an equal one.
    const QSharedPointer<CfxNode> before = center.getData(1988);

    QString error;
    if (!center.loadFromJson(input, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        FUZZ_CHECK(center.getData(1988) == before);
        // The watched node 5001 lies inside project 1988, so a load that touched the tree before
        // refusing could show up here as a call.
        FUZZ_CHECK(watcher.calls == 0);
        return 0;
    }

    // Every project of the document is there, under its own id.
    const QList<qint64> ids = projectIds(input);
    const QByteArray written = documentOf(center, ids);
    // A fresh centre, so that what it holds afterwards can come only from the written document.
    HostCfxCenter reloaded;
    FUZZ_CHECK(reloaded.loadFromJson(written, &error));
    // Comparing the bytes compares the whole trees, with their ids, groups, children and values.
    FUZZ_CHECK(documentOf(reloaded, ids) == written);
    FUZZ_CHECK(ids.contains(1988) || !center.getData(1988)); // the document replaced everything
    return 0;
}

#include "cfxcenter_fuzzer.moc"
