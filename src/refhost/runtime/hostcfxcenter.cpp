#include "host/hostcfxcenter.h"

#include "host/hostapplication.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Node ids are JSON numbers: integers that a double holds exactly.
bool readId(const QJsonValue &json, qint64 *id)
{
    constexpr double largestExact = 9007199254740992.0; // 2^53
    const double number = json.toDouble();
    if (!json.isDouble() || std::trunc(number) != number || std::fabs(number) > largestExact)
        return false;
    *id = qint64(number);
    return true;
}

// One node: {"id": N, "group": true, "children": [...]} or {"id": N, "data": {...}}. `where`
// names it in messages, as a path from the document's top.
QSharedPointer<CfxNode> readNode(const QJsonValue &json, const QString &where, QString *error)
{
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
        const QJsonArray items = children.toArray();
        for (int i = 0; i < items.size(); ++i) {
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
        if (node->getId() != projectId) {
            *error = where + QLatin1String(": \"id\" differs from the key");
            return false;
        }
        projects->insert(projectId, node);
    }
    return true;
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

bool HostCfxCenter::loadFromJson(const QByteArray &json, QString *error)
{
    QString reason;
    QHash<qint64, QSharedPointer<CfxNode>> projects;
    if (!readProjects(json, &projects, &reason)) {
        if (error)
            *error = reason;
        return false;
    }
    m_projects = projects;
    return true;
}

void HostCfxCenter::setProject(qint64 projectId, const QSharedPointer<CfxNode> &node)
{
    if (node)
        m_projects.insert(projectId, node);
    else
        m_projects.remove(projectId);
}
