# cmake -DFILE=<x.pb.cc> -DSUFFIX=<name> -P ZelProtoUnity.cmake
# protoc names two file-level tables of every generated .pb.cc alike (`schemas` and
# `file_default_instances`); everything else it defines at file scope carries the file's own
# name. Giving those two the file's name too lets the schema compile in unity batches.
file(READ ${FILE} text)
string(REPLACE "MigrationSchema schemas[]" "MigrationSchema schemas_${SUFFIX}[]" text "${text}")
string(REPLACE "MigrationSchema* schemas =" "MigrationSchema* schemas_${SUFFIX} =" text "${text}")
string(REPLACE "file_default_instances[]" "file_default_instances_${SUFFIX}[]" text "${text}")
string(REPLACE "file_default_instances =" "file_default_instances_${SUFFIX} =" text "${text}")
string(REPLACE "    schemas, file_default_instances,"
               "    schemas_${SUFFIX}, file_default_instances_${SUFFIX}," text "${text}")
file(WRITE ${FILE} "${text}")
