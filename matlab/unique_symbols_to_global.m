function changed = unique_symbols_to_global(objectFile)
%UNIQUE_SYMBOLS_TO_GLOBAL  Make the GNU-unique symbols of an ELF object plain globals.
%   CHANGED = UNIQUE_SYMBOLS_TO_GLOBAL(OBJECTFILE) rewrites, in the symbol
%   table of the 64-bit little-endian ELF object OBJECTFILE, every symbol
%   bound STB_GNU_UNIQUE (the static data of inline functions and templates,
%   libstdc++'s std::string constants among them) as STB_GLOBAL, and returns
%   how many it rewrote. objcopy --keep-global-symbol localizes globals but
%   not unique symbols; after this it localizes those too, so that the
%   module's copy of them stays its own, as the rest of its libstdc++ does.
fid = fopen(objectFile, 'r+', 'ieee-le');
if fid < 0
  error('build_nlstack:noObject', 'cannot open %s', objectFile);
end
closer = onCleanup(@() fclose(fid));
ident = fread(fid, 6, 'uint8=>double')';
if ~isequal(ident(1:4), [127 double('ELF')]) || ident(5) ~= 2 || ident(6) ~= 1
  error('build_nlstack:notElf64', '%s is not a 64-bit little-endian ELF object', objectFile);
end
fseek(fid, 40, 'bof');
sectionTable = fread(fid, 1, 'uint64=>double');
fseek(fid, 58, 'bof');
sectionEntry = fread(fid, 1, 'uint16=>double');
sectionCount = fread(fid, 1, 'uint16=>double');
stbGnuUnique = 10;
stbGlobal = 1;
changed = 0;
for s = 0:sectionCount - 1
  % sh_type at 4, sh_offset at 24, sh_size at 32, sh_entsize at 56.
  header = sectionTable + s * sectionEntry;
  fseek(fid, header + 4, 'bof');
  if fread(fid, 1, 'uint32=>double') ~= 2  % SHT_SYMTAB
    continue;
  end
  fseek(fid, header + 24, 'bof');
  offset = fread(fid, 1, 'uint64=>double');
  bytes = fread(fid, 1, 'uint64=>double');
  fseek(fid, header + 56, 'bof');
  entry = fread(fid, 1, 'uint64=>double');
  % st_info, byte 4 of each entry: the binding in its high four bits.
  fseek(fid, offset + 4, 'bof');
  info = fread(fid, bytes / entry, 'uint8=>double', entry - 1);
  for k = find(floor(info / 16) == stbGnuUnique)'
    fseek(fid, offset + (k - 1) * entry + 4, 'bof');
    fwrite(fid, stbGlobal * 16 + mod(info(k), 16), 'uint8');
    changed = changed + 1;
  end
end
end
