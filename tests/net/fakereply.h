#pragma once

#include <QNetworkReply>

// A network reply that a test drives step by step, as the network would.
class FakeReply : public QNetworkReply
{
    Q_OBJECT
public:
    explicit FakeReply(const QUrl &url, QObject *parent = nullptr);

    // Status, headers and attributes, announced with metaDataChanged().
    void announce(int status, const QList<QPair<QByteArray, QByteArray>> &headers,
                  const QUrl &redirectTarget = QUrl());
    void receive(const QByteArray &bytes);
    void finishWith(NetworkError error = NoError);

    void abort() override;
    bool wasAborted() const { return m_aborted; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    QByteArray m_data;
    bool m_aborted = false;
};
