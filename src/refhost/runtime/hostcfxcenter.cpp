/*
 * Keeps one tree of configuration nodes per project id and tells watchers which parts differ when
 * the data is replaced. JSON text is parsed into a fresh set of trees, and only a complete set
 * reaches replaceProjects, where m_projects is assigned and the watches are called. Digests of the
 * watched node before and after decide who is told. A loaded file stays watched, and later changes
 * to it take the same path. Filters are stored and announced separately and play no part in
 * lookups.
 */
#include "host/hostcfxcenter.h"

#include "host/hostapplication.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Node ids are JSON numbers: integers that a double holds exactly.
bool readId(const QJsonValue &json, qint64 *id)
{
    constexpr double largestExact = 9007199254740992.0; // 2^53
    const double number = json.toDouble();
    // A non-number reads as 0, so the type has to be tested too. The bound also keeps the cast
    // below in range: 7 and -3.0 pass, while 1.5, 1e300 and the string "7" are refused.
    if (!json.isDouble() || std::trunc(number) != number || std::fabs(number) > largestExact)
        return false;
    *id = qint64(number);
    return true;
}

// One node: {"id": N, "group": true, "children": [...]} or {"id": N, "data": {...}}. `where`
// names it in messages, as a path from the document's top.
QSharedPointer<CfxNode> readNode(const QJsonValue &json, const QString &where, QString *error)
{
    // Each failure returns null with the reason in *error, which must not be null. A bad child
    // fails every node above it, so no partial tree comes out.
    if (!json.isObject()) {
        *error = where + QLatin1String(": not an object");
        return nullptr;
    }
    const QJsonObject object = json.toObject();
    qint64 id = 0;
    if (!readId(object.value(QLatin1String("id")), &id)) {
        *error = where + QLatin1String(": \"id\" is missing or not an integer");
        return nullptr;
    }
    // An absent optional key reads as undefined and is accepted; an explicit null is not, so
    // "group": null, "children": null and "data": null are all errors.
    const QJsonValue group = object.value(QLatin1String("group"));
    if (!group.isUndefined() && !group.isBool()) {
        *error = where + QLatin1String(": \"group\" is not true or false");
        return nullptr;
    }
    const QJsonValue children = object.value(QLatin1String("children"));
    const QJsonValue data = object.value(QLatin1String("data"));
    auto node = QSharedPointer<CfxNode>::create(group.toBool(false), id);

    if (node->isGroup()) {
        if (!data.isUndefined()) {
            *error = where + QLatin1String(": a group has no \"data\"");
            return nullptr;
        }
        if (!children.isUndefined() && !children.isArray()) {
            *error = where + QLatin1String(": \"children\" is not an array");
            return nullptr;
        }
        // A group without "children" yields an empty array here and becomes a group with no child.
        const QJsonArray items = children.toArray();
        for (int i = 0; i < items.size(); ++i) {
            // The path grows with each level: an error in the second child of project 7 is
            // reported under "projects/7/children/1".
            const QSharedPointer<CfxNode> child = readNode(
                items.at(i), where + QLatin1String("/children/") + QString::number(i), error);
            if (!child)
                return nullptr;
            node->addChild(child);
        }
        return node;
    }

    if (!children.isUndefined()) {
        *error = where + QLatin1String(": a module has no \"children\" (a group has \"group\": true)");
        return nullptr;
    }
    if (!data.isUndefined() && !data.isObject()) {
        *error = where + QLatin1String(": \"data\" is not an object");
        return nullptr;
    }
    QMap<QString, QSharedPointer<CfxValue>> values;
    const QJsonObject members = data.toObject();
    for (auto it = members.constBegin(); it != members.constEnd(); ++it)
        values.insert(it.key(), CfxValue::fromJson(it.value()));
    node->setData(values);
    return node;
}

// On failure *projects may already hold the entries read so far, so callers pass a temporary and
// drop it.
bool readProjects(const QByteArray &json, QHash<qint64, QSharedPointer<CfxNode>> *projects,
                  QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not JSON: ") + parseError.errorString()
            + QLatin1String(" at offset ") + QString::number(parseError.offset);
        return false;
    }
    // A document whose top is an array gives an empty object here and is reported as lacking
    // "projects".
    const QJsonValue projectMap = document.object().value(QLatin1String("projects"));
    if (!projectMap.isObject()) {
        *error = QStringLiteral("\"projects\" is missing or not an object");
        return false;
    }
    const QJsonObject members = projectMap.toObject();
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        const QString where = QLatin1String("projects/") + it.key();
        bool isNumber = false;
        const qint64 projectId = it.key().toLongLong(&isNumber);
        if (!isNumber) {
            *error = where + QLatin1String(": the key is not a project id");
            return false;
        }
        const QSharedPointer<CfxNode> node = readNode(it.value(), where, error);
        if (!node)
            return false;
        // Projects are looked up by key but nodes inside a tree by their own id, so the two must
        // agree for the root.
        if (node->getId() != projectId) {
            *error = where + QLatin1String(": \"id\" differs from the key");
            return false;
        }
        projects->insert(projectId, node);
    }
    return true;
}

bool readFile(const QString &path, QByteArray *contents, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    *contents = file.readAll();
    return true;
}

// Searches depth first, the node itself before its children, so the first match in that order wins
// if an id occurs twice. A null node gives null.
QSharedPointer<CfxNode> findNode(const QSharedPointer<CfxNode> &node, qint64 id)
{
    if (!node || node->getId() == id)
        return node;
    const QList<QSharedPointer<CfxNode>> children = node->getChild();
    for (const QSharedPointer<CfxNode> &child : children) {
        if (QSharedPointer<CfxNode> found = findNode(child, id))
            return found;
    }
    return nullptr;
}

// Module id 0 stands for the whole project, so a node below the root with id 0 cannot be reached
// this way.
QSharedPointer<CfxNode> findModule(const QSharedPointer<CfxNode> &root, qint64 moduleId)
{
    return moduleId == 0 ? root : findNode(root, moduleId);
}

// Writes a type tag before each value and a count before each container, so that different
// structures give different bytes: ["a", "b"] and ["a", ["b"]] do not run together. A null pointer
// is written like a null value.
void writeValue(QDataStream &out, const QSharedPointer<CfxValue> &value)
{
    if (!value) {
        out << qint8(CfxValue::Null);
    } else if (value->isBoolType()) {
        out << qint8(CfxValue::Bool) << value->boolValue();
    } else if (value->isDoubleType()) {
        out << qint8(CfxValue::Double) << value->doubleValue();
    } else if (value->isStringType()) {
        out << qint8(CfxValue::String) << value->stringValue();
    } else if (value->isArrayType()) {
        const QList<QSharedPointer<CfxValue>> items = value->arrayValue();
        out << qint8(CfxValue::Array) << qint32(items.size());
        for (const QSharedPointer<CfxValue> &item : items)
            writeValue(out, item);
    } else if (value->isObjectType()) {
        const QMap<QString, QSharedPointer<CfxValue>> members = value->obejctValue();
        out << qint8(CfxValue::Object) << qint32(members.size());
        for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
            out << it.key();
            writeValue(out, it.value());
        }
    } else {
        out << qint8(CfxValue::Null);
    }
}

// Data keys come out in the map's sorted order, so equal data gives equal bytes. Children are
// written in list order, so moving a child counts as a change.
void writeNode(QDataStream &out, const CfxNode &node)
{
    out << node.getId() << node.isGroup();
    const QMap<QString, QSharedPointer<CfxValue>> data = node.getData();
    out << qint32(data.size());
    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        out << it.key();
        writeValue(out, it.value());
    }
    const QList<QSharedPointer<CfxNode>> children = node.getChild();
    out << qint32(children.size());
    for (const QSharedPointer<CfxNode> &child : children) {
        if (child)
            writeNode(out, *child);
    }
}

// A digest of everything a node holds, its subtree included; empty for no node.
QByteArray fingerprint(const QSharedPointer<CfxNode> &node)
{
    // A SHA-1 digest is never empty, so a node that appears or disappears always differs from its
    // counterpart, while two absent nodes compare equal.
    if (!node)
        return {};
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    writeNode(out, *node);
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// The slot or signal of `receiver` that `member` (SLOT() or SIGNAL() form) names and that takes
// two 64-bit integers. Types are compared by meta-type id, so that a method declared with
// qlonglong matches a member written with qint64.
QMetaMethod findWatchMethod(const QObject *receiver, const char *member)
{
    // SLOT() puts a '1' in front of the signature and SIGNAL() a '2'; a plain method name has
    // neither and is refused.
    if (!member || (member[0] != '1' && member[0] != '2'))
        return {};
    const QByteArray signature = QMetaObject::normalizedSignature(member + 1);
    const int open = signature.indexOf('(');
    if (open <= 0 || !signature.endsWith(')'))
        return {};
    const QByteArray name = signature.left(open);
    // For "onChanged(qint64,qint64)" `open` is 9 and the size 24, so this takes the 13 characters
    // from index 10 and splits them into two types.
    const QList<QByteArray> types = signature.mid(open + 1, signature.size() - open - 2).split(',');
    if (types.size() != 2)
        return {};
    const QMetaMethod::MethodType kind = member[0] == '1' ? QMetaMethod::Slot : QMetaMethod::Signal;
    const QMetaObject *meta = receiver->metaObject();
    // The count includes inherited methods, so a slot declared in a base class is found as well.
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != kind || method.name() != name || method.parameterCount() != 2)
            continue;
        bool matches = true;
        for (int p = 0; p < 2 && matches; ++p) {
            const int wanted = QMetaType::type(types.at(p).constData());
            matches = wanted == QMetaType::LongLong && method.parameterType(p) == wanted;
        }
        if (matches)
            return method;
    }
    return {};
}

} // namespace

HostCfxCenter::HostCfxCenter(QObject *parent)
    : QObject(parent)
{
}

HostCfxCenter::~HostCfxCenter() = default;

HostCfxCenter *HostCfxCenter::getInstance()
{
    HostApplication *app = HostApplication::instance();
    return app ? app->cfxCenter() : nullptr;
}

QSharedPointer<CfxNode> HostCfxCenter::getData(qint64 projectId) const
{
    return m_projects.value(projectId);
}

// Null when the project is unknown or has no such module; module id 0 gives the project's root.
QSharedPointer<CfxNode> HostCfxCenter::getData(qint64 projectId, qint64 moduleId) const
{
    return findModule(m_projects.value(projectId), moduleId);
}

bool HostCfxCenter::addWatch(qint64 moduleId, QObject *receiver, const char *member)
{
    if (!receiver)
        return false;
    const QMetaMethod method = findWatchMethod(receiver, member);
    if (!method.isValid())
        return false;
    // The module need not exist yet: its later appearance is a change like any other. Adding the
    // same watch twice gives two calls per change.
    m_watches.append({moduleId, receiver, method});
    return true;
}

void HostCfxCenter::addFilter(const QString &name, const QVariant &value)
{
    // An existing filter of that name is overwritten, and the signal goes out even when the value
    // is the same.
    m_filters.insert(name, value);
    emit filterAdded(name, value);
}

void HostCfxCenter::removeFilter(const QString &name)
{
    // The signal is emitted even if there was no such filter.
    m_filters.remove(name);
    emit filterRemoved(name);
}

QVariantMap HostCfxCenter::filters() const
{
    return m_filters;
}

bool HostCfxCenter::loadFromJson(const QByteArray &json, QString *error)
{
    QString reason;
    // Parsed into a local set, so that a failed load leaves the current data in place and calls no
    // watch.
    QHash<qint64, QSharedPointer<CfxNode>> projects;
    if (!readProjects(json, &projects, &reason)) {
        if (error)
            *error = reason;
        return false;
    }
    replaceProjects(projects);
    return true;
}

void HostCfxCenter::setProject(qint64 projectId, const QSharedPointer<CfxNode> &node)
{
    // Only this project's entry differs from the current set. Pass a new node rather than one
    // changed in place: the old data is read through the same pointer, so both digests would agree
    // and no watch would be called.
    QHash<qint64, QSharedPointer<CfxNode>> projects = m_projects;
    if (node)
        projects.insert(projectId, node);
    else
        projects.remove(projectId);
    replaceProjects(projects);
}

bool HostCfxCenter::loadFromFile(const QString &path, QString *error)
{
    QByteArray json;
    QString reason;
    // The watcher is touched only after a successful load; on failure an earlier file stays
    // watched.
    if (!readFile(path, &json, &reason) || !loadFromJson(json, &reason)) {
        if (error)
            *error = reason;
        return false;
    }
    // Editors often save by writing a new file and renaming it over the old one: the watch
    // ends with the old file, so the file is added again when it is back, and the directory
    // is watched for the moment it is. Changes come in bursts while a file is written: the
    // load waits for them to settle.
    delete m_fileWatcher;
    m_fileWatcher = new QFileSystemWatcher(this);
    // Made absolute so that comparisons with the watcher's list and later reloads do not depend on
    // the working directory.
    m_file = QFileInfo(path).absoluteFilePath();
    m_fileWatcher->addPath(m_file);
    m_fileWatcher->addPath(QFileInfo(m_file).absolutePath());
    // As a child of the watcher, the timer goes with it when another file is loaded, and a pending
    // reload with it.
    auto *settle = new QTimer(m_fileWatcher);
    settle->setSingleShot(true);
    // Each further change restarts the wait: changes at 0, 20 and 40 ms lead to one load at about
    // 90 ms.
    settle->setInterval(50);
    connect(settle, &QTimer::timeout, this, &HostCfxCenter::reloadFile);
    connect(m_fileWatcher, &QFileSystemWatcher::fileChanged, settle, qOverload<>(&QTimer::start));
    connect(m_fileWatcher, &QFileSystemWatcher::directoryChanged, settle, [this, settle] {
        // While the file itself is watched, directory changes concern other files and need no
        // reload.
        if (!m_fileWatcher->files().contains(m_file))
            settle->start();
    });
    return true;
}

void HostCfxCenter::reloadFile()
{
    if (!m_fileWatcher->files().contains(m_file)) {
        if (!QFileInfo::exists(m_file))
            return; // gone for now; the directory's watch sees it come back
        // Watched again before it is read, so that a write following the read is still noticed.
        m_fileWatcher->addPath(m_file);
    }
    QByteArray json;
    QString reason;
    // A file that cannot be read or parsed leaves the previous data in force, and the next change
    // is tried again.
    if (!readFile(m_file, &json, &reason) || !loadFromJson(json, &reason))
        qWarning("configuration centre: %s: change not loaded: %s", qUtf8Printable(m_file),
                 qUtf8Printable(reason));
}

void HostCfxCenter::replaceProjects(const QHash<qint64, QSharedPointer<CfxNode>> &projects)
{
    const QHash<qint64, QSharedPointer<CfxNode>> before = m_projects;
    // Assigned before any watch is called, so that receivers asking getData() see the new data.
    m_projects = projects;

    m_watches.erase(std::remove_if(m_watches.begin(), m_watches.end(),
                                   [](const Watch &watch) { return !watch.receiver; }),
                    m_watches.end());
    // Projects from both sets are needed: one that was removed exists only in `before`, one that
    // was added only in `projects`.
    QSet<qint64> projectSet;
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        projectSet.insert(it.key());
    for (auto it = projects.constBegin(); it != projects.constEnd(); ++it)
        projectSet.insert(it.key());
    QList<qint64> projectIds = projectSet.values();
    // A hash has no fixed order; sorting makes each watch hear of its projects by ascending id.
    std::sort(projectIds.begin(), projectIds.end());

    // Receivers may add watches or change the data again: work on a copy.
    const QList<Watch> watches = m_watches;
    QHash<QPair<qint64, qint64>, bool> changed; // (project, module) computed so far
    for (const Watch &watch : watches) {
        for (const qint64 projectId : qAsConst(projectIds)) {
            const QPair<qint64, qint64> key(projectId, watch.moduleId);
            auto found = changed.constFind(key);
            if (found == changed.constEnd()) {
                // Several watches on one module share this result, so its subtrees are hashed once
                // per project. With module id 0 and project 2 removed, the digest of its old root
                // is compared with an empty one and counts as changed.
                found = changed.insert(
                    key, fingerprint(findModule(before.value(projectId), watch.moduleId))
                        != fingerprint(findModule(projects.value(projectId), watch.moduleId)));
            }
            // The receiver is tested again here because an earlier call in this loop may have
            // deleted it. Receivers living in another thread get the call through their event
            // loop.
            if (found.value() && watch.receiver) {
                watch.method.invoke(watch.receiver, Qt::AutoConnection, Q_ARG(qlonglong, projectId),
                                    Q_ARG(qlonglong, watch.moduleId));
            }
        }
    }
}
