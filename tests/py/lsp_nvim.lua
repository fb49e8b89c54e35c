-- Drives the language server through Neovim's built-in client (run by
-- tests/py/test_lsp.py): opens a file, edits it through the buffer API, waits
-- for the diagnostics of each buffer version and writes what it got as JSON.
-- Environment: TREELENS_LSP_CMD (a JSON array), TREELENS_LSP_FILE, TREELENS_LSP_OUT.
local cmd = vim.fn.json_decode(os.getenv('TREELENS_LSP_CMD'))
local file = os.getenv('TREELENS_LSP_FILE')
local out_path = os.getenv('TREELENS_LSP_OUT')
local result = {steps = {}, errors = {}}
local published = {}

local function finish()
  local f = io.open(out_path, 'w')
  f:write(vim.fn.json_encode(result))
  f:close()
  vim.cmd('qall!')
end

local ok, err = pcall(function()
  vim.cmd('edit ' .. vim.fn.fnameescape(file))
  local buf = vim.api.nvim_get_current_buf()
  local uri = vim.uri_from_bufnr(buf)
  local config = {
    name = 'treelens', cmd = cmd, root_dir = vim.fn.fnamemodify(file, ':h'),
    flags = {debounce_text_changes = 0},
    init_options = {treelens = {version = 'auto'}},
    handlers = {['textDocument/publishDiagnostics'] = function(_, params)
      if params.uri == uri then published[#published + 1] = params end
    end},
  }
  local id = vim.lsp.start and vim.lsp.start(config) or vim.lsp.start_client(config)
  vim.lsp.buf_attach_client(buf, id)
  local client = vim.lsp.get_client_by_id(id)

  local function step(name)
    local want = vim.lsp.util.buf_versions[buf]
    local got = vim.wait(30000, function()
      local last = published[#published]
      return last ~= nil and last.version == vim.lsp.util.buf_versions[buf]
    end, 10)
    if not got then
      table.insert(result.errors, name .. ': no diagnostics for version ' .. tostring(want))
      return
    end
    local lines = vim.api.nvim_buf_get_lines(buf, 0, -1, true)
    table.insert(result.steps, {
      name = name,
      text = table.concat(lines, '\n') .. '\n',
      diagnostics = published[#published].diagnostics,
    })
  end

  vim.wait(30000, function() return client.initialized end, 10)
  step('open')
  -- A line added at the top, a name made undefined, text set inside a line
  -- after a non-ASCII character, a method added to the class, lines deleted.
  vim.api.nvim_buf_set_lines(buf, 0, 0, true, {'import json'})
  step('set_lines insert')
  vim.api.nvim_buf_set_text(buf, 2, 0, 2, 0, {'caf\u{e9} = json.dumps(', 'missing_name)', ''})
  step('set_text across lines')
  local count = vim.api.nvim_buf_line_count(buf)
  vim.api.nvim_buf_set_lines(buf, count, count, true,
                             {'class Later(object):', '    def method(self):',
                              '        return Later'})
  step('set_lines append')
  vim.api.nvim_buf_set_lines(buf, 0, 1, true, {})
  step('set_lines delete')
  client.stop()
end)
if not ok then table.insert(result.errors, tostring(err)) end
finish()
