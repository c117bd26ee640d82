#pragma once

// The substring index as programs before the current index format made it: a copy of its
// columns with their positions and sizes, and triggers that remove its rows by rowid. Run
// on a catalog of today's form, it puts that earlier form in its place.
inline constexpr const char* kEarlierSubstringIndexSql =
    "DROP TRIGGER knowledge_document_blocks_trigram_insert;"
    "DROP TRIGGER knowledge_document_blocks_trigram_delete;"
    "DROP TRIGGER knowledge_document_blocks_trigram_update;"
    "DROP TABLE knowledge_document_blocks_trigram;"
    "CREATE VIRTUAL TABLE knowledge_document_blocks_trigram USING fts5(text, title, path, "
    "tokenize='trigram case_sensitive 1');"
    "INSERT INTO knowledge_document_blocks_trigram (rowid, text, title, path) SELECT rowid, "
    "lower(normalized_text) || char(31, 31), lower(COALESCE(title, '')) || char(31, 31), "
    "lower(relative_path) || char(31, 31) FROM knowledge_document_blocks;"
    "CREATE TRIGGER knowledge_document_blocks_trigram_insert AFTER INSERT ON knowledge_document_blocks BEGIN "
    "INSERT INTO knowledge_document_blocks_trigram (rowid, text, title, path) VALUES (new.rowid, "
    "lower(new.normalized_text) || char(31, 31), lower(COALESCE(new.title, '')) || char(31, 31), "
    "lower(new.relative_path) || char(31, 31)); END;"
    "CREATE TRIGGER knowledge_document_blocks_trigram_delete AFTER DELETE ON knowledge_document_blocks BEGIN "
    "DELETE FROM knowledge_document_blocks_trigram WHERE rowid = old.rowid; END;"
    "CREATE TRIGGER knowledge_document_blocks_trigram_update AFTER UPDATE OF normalized_text, title, "
    "relative_path ON knowledge_document_blocks BEGIN "
    "DELETE FROM knowledge_document_blocks_trigram WHERE rowid = old.rowid; "
    "INSERT INTO knowledge_document_blocks_trigram (rowid, text, title, path) VALUES (new.rowid, "
    "lower(new.normalized_text) || char(31, 31), lower(COALESCE(new.title, '')) || char(31, 31), "
    "lower(new.relative_path) || char(31, 31)); END;";
