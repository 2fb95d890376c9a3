#pragma once

#include "core/SqlConnection.h"

// Checks that the database carries the schema version this build requires.
class SchemaValidator
{
public:
    static bool isSchemaValid(QSharedPointer<SqlConnection> connection);
};
