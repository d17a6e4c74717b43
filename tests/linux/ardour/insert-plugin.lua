-- Headless Ardour, step 2: load the session, insert FenrowDesigner.so on the track,
-- select a factory program through Ardour's preset list and save the session.
--   ardour7-lua insert-plugin.lua SESSION_DIR SESSION_NAME PROGRAM
io.stdout:setvbuf("no")

-- Lua keeps references to session objects (tracks, processors) until it is collected.
-- Collected after close_session(), they are destroyed against a freed Session and
-- corrupt the heap: drop them first.
local function releaseAndClose()
  collectgarbage()
  collectgarbage()
  close_session()
end
local dir, name, program = arg[1], arg[2], tonumber(arg[3])
assert(dir and name and program, "usage: insert-plugin.lua SESSION_DIR SESSION_NAME PROGRAM")

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no Dummy backend")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the Dummy backend did not start")
assert(load_session(dir, name), "could not load the session")
print(string.format("session rate %d block %d", Session:nominal_sample_rate(), Session:get_block_size()))

local track = assert(Session:route_by_name("Drums"), "no track")
local proc = ARDOUR.LuaAPI.new_plugin(Session, "FenrowDesigner", ARDOUR.PluginType.LXVST, "")
assert(not proc:isnil(), "Ardour does not know FenrowDesigner (scanner cache, LXVST_PATH)")
assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "could not insert the plug-in")
local insert = proc:to_insert()
local plugin = insert:plugin(0)

-- What Ardour knows about the plug-in, for the test's listing.
local info = plugin:get_info()
print(string.format("plugin name=%s maker=%s inputs=%d outputs=%d parameters=%d unique_id=%s",
  plugin:name(), plugin:maker(), info.n_inputs:n_audio(), info.n_outputs:n_audio(),
  plugin:parameter_count(), tostring(info.unique_id)))
local names = {}
for i = 0, plugin:parameter_count() - 1 do names[#names + 1] = plugin:parameter_label(i) end
print("parameters " .. table.concat(names, "|"))

-- Factory programs are Ardour presets "VST:<unique id>:<4-digit program>".
local uri = string.format("VST:%s:%04d", tostring(info.unique_id), program)
local preset = plugin:preset_by_uri(uri)
assert(preset, "Ardour lists no preset " .. uri)
assert(plugin:load_preset(preset), "Ardour could not load preset " .. uri)
print(string.format("preset uri=%s label=%s", preset.uri, preset.label))
local values = {}
for i = 0, plugin:parameter_count() - 1 do
  values[#values + 1] = string.format("%.4f", ARDOUR.LuaAPI.get_processor_param(proc, i, true))
end
print("values " .. table.concat(values, " "))

-- The project keeps the plug-in's state as its chunk; the next step plays it from there.
Session:save_state("", false, false, false, false, false)
print("saved")
track, proc, insert, plugin, info, preset = nil, nil, nil, nil, nil, nil
releaseAndClose()
