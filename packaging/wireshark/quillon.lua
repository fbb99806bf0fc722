-- Wireshark dissector for Quillon's device protocol: UDP, requests to port
-- 62630, replies to port 62631. Four messages of fixed layout, each starting
-- with a 16-byte header: the magic "TOLVEXut", a two-byte opcode (most
-- significant byte first; byte 8 is always zero) and a MAC.
--
--   opcode 0x0016  Discovery request      16 bytes
--   opcode 0x0070  Discovery reply       112 bytes read (a device may send more)
--   opcode 0x0090  Configuration request  98 bytes
--   opcode 0x0030  Configuration reply    48 bytes read (a device may send more)
--
-- Every field is read only when the datagram holds all of its bytes; short or
-- malformed datagrams get expert info. Passwords travel through a byte
-- transform (bytes below 0x80 have their halves exchanged; from 0x80 up the
-- low half is lost) and are shown decoded.
--
-- Installed where Wireshark loads global Lua plugins; to try it without
-- installing: tshark -X lua_script:quillon.lua -r capture.pcap

local quillon = Proto("quillon", "Quillon device protocol")

local DEVICE_PORT = 62630
local REPLY_PORT = 62631
local MAGIC = "TOLVEXut"
local HEADER_SIZE = 16

local OP_DISCOVERY_REQUEST = 0x0016
local OP_DISCOVERY_REPLY = 0x0070
local OP_CONFIG_REQUEST = 0x0090
local OP_CONFIG_REPLY = 0x0030

local message_names = {
    [OP_DISCOVERY_REQUEST] = "Discovery request",
    [OP_DISCOVERY_REPLY] = "Discovery reply",
    [OP_CONFIG_REQUEST] = "Configuration request",
    [OP_CONFIG_REPLY] = "Configuration reply",
}
-- The bytes each message is read to (requests: their exact size).
local message_sizes = {
    [OP_DISCOVERY_REQUEST] = 16,
    [OP_DISCOVERY_REPLY] = 112,
    [OP_CONFIG_REQUEST] = 98,
    [OP_CONFIG_REPLY] = 48,
}

-- Offsets and widths.
local MAC_OFFSET, MAC_WIDTH = 10, 6
local IP_OFFSET, MASK_OFFSET, GATEWAY_OFFSET, IPV4_WIDTH = 20, 24, 28, 4
local NAME_OFFSET, NAME_WIDTH = 32, 32
local VERSION_OFFSET, VERSION_WIDTH = 64, 16
local REPLY_DESCRIPTION_OFFSET = 80
local REQUEST_DESCRIPTION_OFFSET = 32
local DESCRIPTION_WIDTH = 32
local PASSWORD_OFFSET, NEW_PASSWORD_OFFSET, PASSWORD_WIDTH = 64, 80, 16
local NEW_PASSWORD_OVERFLOW_OFFSET = 96
local MESSAGE_OFFSET, MESSAGE_WIDTH = 16, 32

local pf = {
    magic = ProtoField.string("quillon.magic", "Magic"),
    opcode = ProtoField.uint16("quillon.opcode", "Opcode", base.HEX, message_names),
    mac = ProtoField.string("quillon.mac", "MAC"),
    ip = ProtoField.ipv4("quillon.ip", "IP address"),
    mask = ProtoField.ipv4("quillon.mask", "Network mask"),
    gateway = ProtoField.ipv4("quillon.gateway", "Gateway"),
    name = ProtoField.string("quillon.name", "Device name"),
    version = ProtoField.string("quillon.version", "Version"),
    description = ProtoField.string("quillon.description", "Description"),
    password = ProtoField.string("quillon.password", "Password (decoded)"),
    new_password = ProtoField.string("quillon.new_password", "New password (decoded)"),
    message = ProtoField.string("quillon.message", "Message"),
}
quillon.fields = {
    pf.magic, pf.opcode, pf.mac, pf.ip, pf.mask, pf.gateway, pf.name, pf.version,
    pf.description, pf.password, pf.new_password, pf.message,
}

local ex = {
    short = ProtoExpert.new("quillon.short", "Datagram shorter than a message header",
        expert.group.MALFORMED, expert.severity.ERROR),
    magic = ProtoExpert.new("quillon.bad_magic", "Not a Quillon message: the magic is not TOLVEXut",
        expert.group.MALFORMED, expert.severity.WARN),
    opcode_high = ProtoExpert.new("quillon.opcode_high", "Byte 8 is not zero: the message is not recognised",
        expert.group.MALFORMED, expert.severity.WARN),
    unknown = ProtoExpert.new("quillon.unknown_opcode", "Unknown opcode",
        expert.group.UNDECODED, expert.severity.WARN),
    truncated = ProtoExpert.new("quillon.truncated", "Message shorter than its layout; it is ignored",
        expert.group.MALFORMED, expert.severity.ERROR),
    trailing = ProtoExpert.new("quillon.trailing", "Bytes after the message, not read",
        expert.group.PROTOCOL, expert.severity.NOTE),
    lost_half = ProtoExpert.new("quillon.password_byte_lost",
        "Password byte from 0x80 up: its low half is lost by the transform (shown as ?)",
        expert.group.PROTOCOL, expert.severity.NOTE),
}
quillon.experts = { ex.short, ex.magic, ex.opcode_high, ex.unknown, ex.truncated, ex.trailing, ex.lost_half }

-- One byte as UTF-8 text, read as Latin-1.
local function latin1(byte)
    if byte < 0x80 then
        return string.char(byte)
    end
    return string.char(0xC0 + math.floor(byte / 64), 0x80 + byte % 64)
end

-- Text for the Info column: control bytes as \xNN, so a device's text
-- cannot break the line.
local function printable(byte)
    if byte < 0x20 or (byte >= 0x7F and byte < 0xA0) then
        return string.format("\\x%02x", byte)
    end
    return latin1(byte)
end

-- A text field: its bytes up to the first zero (all of them when there is
-- none), as UTF-8; and the same for the Info column.
local function field_text(tvb, offset, width)
    local parts, shown = {}, {}
    for i = 0, width - 1 do
        local byte = tvb(offset + i, 1):uint()
        if byte == 0 then
            break
        end
        parts[#parts + 1] = latin1(byte)
        shown[#shown + 1] = printable(byte)
    end
    return table.concat(parts), table.concat(shown)
end

-- The inverse of the password transform; nil for a byte whose low half is lost.
local function untransform(byte)
    local low, high = byte % 16, math.floor(byte / 16)
    if low >= 8 then
        return nil
    end
    return low * 16 + high
end

-- A password field decoded; true as second value when a byte was lost.
local function password_text(tvb, offset, width, overflow_offset)
    local parts, lost, full = {}, false, true
    for i = 0, width - 1 do
        local byte = tvb(offset + i, 1):uint()
        if byte == 0 then
            full = false
            break
        end
        local plain = untransform(byte)
        if plain == nil then
            parts[#parts + 1] = "?"
            lost = true
        else
            parts[#parts + 1] = printable(plain)
        end
    end
    -- A 17th new-password byte travels untransformed after the field.
    if full and overflow_offset ~= nil then
        local extra = tvb(overflow_offset, 1):uint()
        if extra ~= 0 then
            parts[#parts + 1] = printable(extra)
        end
    end
    return table.concat(parts), lost
end

local function bytes_text(count)
    return count == 1 and "1 byte" or string.format("%d bytes", count)
end

local function mac_text(tvb, offset)
    local parts = {}
    for i = 0, MAC_WIDTH - 1 do
        parts[#parts + 1] = string.format("%02X", tvb(offset + i, 1):uint())
    end
    return table.concat(parts, "-")
end

local function ipv4_text(tvb, offset)
    local parts = {}
    for i = 0, IPV4_WIDTH - 1 do
        parts[#parts + 1] = tostring(tvb(offset + i, 1):uint())
    end
    return table.concat(parts, ".")
end

function quillon.dissector(tvb, pinfo, root)
    local length = tvb:len()
    pinfo.cols.protocol = "QUILLON"
    local tree = root:add(quillon, tvb(0, length))

    if length < HEADER_SIZE then
        tree:add_proto_expert_info(ex.short, string.format("Datagram of %s, shorter than the %d-byte header",
            bytes_text(length), HEADER_SIZE))
        pinfo.cols.info = string.format("Short datagram (%s)", bytes_text(length))
        return length
    end

    local magic = tvb(0, #MAGIC):string()
    local magic_item = tree:add(pf.magic, tvb(0, #MAGIC), (field_text(tvb, 0, #MAGIC)))
    if magic ~= MAGIC then
        magic_item:add_proto_expert_info(ex.magic)
        pinfo.cols.info = string.format("Not a Quillon message (%d bytes)", length)
        return length
    end
    local opcode = tvb(8, 2):uint()
    local opcode_item = tree:add(pf.opcode, tvb(8, 2))
    local mac = mac_text(tvb, MAC_OFFSET)
    tree:add(pf.mac, tvb(MAC_OFFSET, MAC_WIDTH), mac)

    local name = message_names[opcode]
    if tvb(8, 1):uint() ~= 0 then
        opcode_item:add_proto_expert_info(ex.opcode_high)
        pinfo.cols.info = string.format("Unrecognised message, opcode 0x%04x (%d bytes)", opcode, length)
        return length
    end
    if name == nil then
        opcode_item:add_proto_expert_info(ex.unknown, string.format("Unknown opcode 0x%04x", opcode))
        pinfo.cols.info = string.format("Unknown opcode 0x%04x %s (%d bytes)", opcode, mac, length)
        return length
    end
    tree:append_text(", " .. name)

    local size = message_sizes[opcode]
    if length < size then
        tree:add_proto_expert_info(ex.truncated, string.format("%s of %d bytes; it has %d", name, length, size))
        pinfo.cols.info = string.format("%s %s, truncated (%d of %d bytes)", name, mac, length, size)
        return length
    end
    if length > size then
        tree:add_proto_expert_info(ex.trailing, string.format("%s after the %d of the message", bytes_text(length - size), size))
    end

    local info = { name }
    if opcode == OP_DISCOVERY_REQUEST then
        -- The header alone; its MAC is FF-FF-FF-FF-FF-FF.
    elseif opcode == OP_DISCOVERY_REPLY then
        tree:add(pf.ip, tvb(IP_OFFSET, IPV4_WIDTH))
        tree:add(pf.mask, tvb(MASK_OFFSET, IPV4_WIDTH))
        tree:add(pf.gateway, tvb(GATEWAY_OFFSET, IPV4_WIDTH))
        local device, device_shown = field_text(tvb, NAME_OFFSET, NAME_WIDTH)
        tree:add(pf.name, tvb(NAME_OFFSET, NAME_WIDTH), device)
        tree:add(pf.version, tvb(VERSION_OFFSET, VERSION_WIDTH), (field_text(tvb, VERSION_OFFSET, VERSION_WIDTH)))
        tree:add(pf.description, tvb(REPLY_DESCRIPTION_OFFSET, DESCRIPTION_WIDTH),
            (field_text(tvb, REPLY_DESCRIPTION_OFFSET, DESCRIPTION_WIDTH)))
        info[#info + 1] = mac
        info[#info + 1] = ipv4_text(tvb, IP_OFFSET)
        info[#info + 1] = device_shown
    elseif opcode == OP_CONFIG_REQUEST then
        tree:add(pf.ip, tvb(IP_OFFSET, IPV4_WIDTH))
        tree:add(pf.mask, tvb(MASK_OFFSET, IPV4_WIDTH))
        tree:add(pf.gateway, tvb(GATEWAY_OFFSET, IPV4_WIDTH))
        local description, description_shown = field_text(tvb, REQUEST_DESCRIPTION_OFFSET, DESCRIPTION_WIDTH)
        tree:add(pf.description, tvb(REQUEST_DESCRIPTION_OFFSET, DESCRIPTION_WIDTH), description)
        local password, lost = password_text(tvb, PASSWORD_OFFSET, PASSWORD_WIDTH, nil)
        local item = tree:add(pf.password, tvb(PASSWORD_OFFSET, PASSWORD_WIDTH), password)
        if lost then
            item:add_proto_expert_info(ex.lost_half)
        end
        local new_password, new_lost = password_text(tvb, NEW_PASSWORD_OFFSET, PASSWORD_WIDTH,
            NEW_PASSWORD_OVERFLOW_OFFSET)
        item = tree:add(pf.new_password, tvb(NEW_PASSWORD_OFFSET, PASSWORD_WIDTH + 1), new_password)
        if new_password == "" then
            item:append_text(" (no change)")
        end
        if new_lost then
            item:add_proto_expert_info(ex.lost_half)
        end
        info[#info + 1] = mac
        info[#info + 1] = ipv4_text(tvb, IP_OFFSET)
        info[#info + 1] = description_shown
    elseif opcode == OP_CONFIG_REPLY then
        local message, message_shown = field_text(tvb, MESSAGE_OFFSET, MESSAGE_WIDTH)
        tree:add(pf.message, tvb(MESSAGE_OFFSET, MESSAGE_WIDTH), message)
        info[#info + 1] = mac
        info[#info + 1] = message_shown
    end
    pinfo.cols.info = table.concat(info, " ")
    return length
end

local udp_port = DissectorTable.get("udp.port")
udp_port:add(DEVICE_PORT, quillon)
udp_port:add(REPLY_PORT, quillon)
