#pragma once
// Shared by the toolkit tests.
#include <QString>

// Where a screenshot called `name` is written (the folder is made).
QString UikitShotPath(const QString& name);
