// Validates JSON documents against a JSON Schema with ajv in strict mode.
// Usage: node validate_schema.js <draft> <node_modules folder> <schema file> [<document file>...]
// <draft> is the schema's dialect: "draft-07" or "2020-12".
// Prints "schema: ok" or "schema: <errors>", then one line "<file>: valid" or
// "<file>: invalid <errors>" per document. Exit code 0 when the schema compiles, 1 when it
// does not, 2 for an unknown dialect.
// The formats the package-manager schemas name without defining them ("date" of a release
// date, "long" of a return code) are checked here as their texts describe them.
const fs = require("fs");
const path = require("path");

// ajv's module for each dialect.
const dialects = { "draft-07": "ajv", "2020-12": "ajv/dist/2020" };

const [draft, modules, schemaFile, ...documents] = process.argv.slice(2);
if (!Object.hasOwn(dialects, draft)) {
  console.log(`usage: validate_schema.js <${Object.keys(dialects).join("|")}> <node_modules folder> <schema file> [<document file>...]`);
  process.exit(2);
}
const Ajv = require(path.resolve(modules, dialects[draft])).default;
const ajv = new Ajv({ strict: true, allErrors: true });
ajv.addFormat("date", /^\d{4}-\d{2}-\d{2}$/);
ajv.addFormat("long", { type: "number", validate: (n) => Number.isInteger(n) });

const schema = JSON.parse(fs.readFileSync(schemaFile, "utf8"));
let validate;
try {
  if (!ajv.validateSchema(schema)) throw new Error(ajv.errorsText(ajv.errors));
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
