/*
 * Makes test pages, has an external program sign them in place, and moves whole files between
 * memory and disk.
 */
#include "signedpages.h"

#include "childprocess.h"

#include <QFile>

QByteArray makePage(int bytes)
{
    QByteArray page("<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
                    "<title>Messages</title></head>\n<body>\n");
    const QByteArray end("</body>\n</html>\n");
    page.reserve(bytes);
    // Stops once text and closing tags reach `bytes`, so the result overshoots by less than one
    // paragraph. The numbers vary the text but depend only on the counter, so equal sizes give
    // equal pages: paragraph 13 gets template 2944 and link d.
    for (int paragraph = 0; page.size() + end.size() < bytes; ++paragraph) {
        page += "<p class=\"message\" id=\"m" + QByteArray::number(paragraph)
                + "\">Recommended for you: template " + QByteArray::number(paragraph * 7919 % 100003)
                + ", shared link " + QByteArray::number(paragraph, 16) + ".</p>\n";
    }
    return page + end;
}

bool signPages(const QStringList &paths, std::string *error)
{
    // One command signs all pages, so a single failure fails the whole call.
    std::vector<std::string> command{KPIVRA_BENCH_SIGN, "sign", "--key", KPIVRA_BENCH_SIGNING_KEY};
    for (const QString &path : paths)
        command.push_back(path.toLocal8Bit().toStdString());
    std::string output;
    const int status = runProgram(command, &output, error);
    // A reason already given by runProgram() is kept.
    if (status != 0 && error->empty())
        *error = "kpivra-sign sign failed (status " + std::to_string(status) + ")";
    return status == 0;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
