// Validates JSON documents against a JSON Schema (draft 2020-12) with ajv in strict mode.
// Usage: node validate.js <node_modules folder> <schema file> [<document file>...]
// Prints "schema: ok" or "schema: <errors>", then one line "<file>: valid" or
// "<file>: invalid <errors>" per document. Exit code 0 when the schema compiles.
const fs = require("fs");
const path = require("path");

const [modules, schemaFile, ...documents] = process.argv.slice(2);
const Ajv2020 = require(path.join(modules, "ajv/dist/2020")).default;
const ajv = new Ajv2020({ strict: true, allErrors: true });

const schema = JSON.parse(fs.readFileSync(schemaFile, "utf8"));
if (!ajv.validateSchema(schema)) {
  console.log("schema: " + ajv.errorsText(ajv.errors));
  process.exit(1);
}
let validate;
try {
  validate = ajv.compile(schema);
} catch (e) {
  console.log("schema: " + e.message);
  process.exit(1);
}
console.log("schema: ok");
for (const file of documents) {
  const document = JSON.parse(fs.readFileSync(file, "utf8"));
  if (validate(document)) {
    console.log(path.basename(file) + ": valid");
  } else {
    const reasons = validate.errors.map((e) => `${e.instancePath || "/"} ${e.message}`).join("; ");
    console.log(path.basename(file) + ": invalid " + reasons);
  }
}
